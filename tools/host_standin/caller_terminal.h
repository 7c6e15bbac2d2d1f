// Which terminal called, found at log-on by a cursor-position probe, and
// the caller's name between the terminal's form and code page 437, the
// form the drop files, the caller log and the reports start from.
#pragma once

#include <string>

#include "tools/host_standin/telnet_caller.h"

namespace standin {

enum class CallerTerminal { Cp437, Utf8 };

// Asks where the cursor is, writes one character as two bytes of UTF-8 (e
// acute), and asks again: a UTF-8 terminal moves one column, a code-page
// terminal shows two glyphs and moves two. The probe is wiped off the line
// afterwards. No answer within the time-out counts as code page 437, so
// such a terminal gets the wire as it always did.

CallerTerminal ProbeTerminal(TelnetCaller& caller, int waitMs);

// The name as the drop file and the caller log keep it: in code page 437.

std::string NameInCodePage(const std::string& typed, CallerTerminal terminal);

// A text of the host's in code page 437 as UTF-8: for the report (read on
// a Linux terminal or by a script) and for a caller whose terminal shows
// UTF-8.

std::string Cp437AsUtf8(const std::string& name);

}  // namespace standin
