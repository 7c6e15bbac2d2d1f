// Standard error, where a host or a shell keeps what went wrong: one line per
// report, "<program>: <text>", the text's CP437 characters written as UTF-8
// and its control characters left out, each line in a single write so lines
// from several nodes sharing one log never interleave.
//
// When standard error is a terminal (most likely the sysop's, which shows
// the local screen), a line written there at once would land on the local
// screen and go with it; so such lines are held until the program gives the
// terminal back at its end (HoldErrorLines(false), from ShutdownScreen) or,
// failing that, until the process exits. Into a pipe or a file (a host's
// log) every line goes at once.
#pragma once

#include <string_view>

namespace platform {

// Writes (or holds) one line; `text` is CP437, without a line end.
void WriteErrorLine(std::string_view text);

// Holding on: lines wait. Holding off: the waiting lines are written, in
// order, and later lines go out at once. Without a call, lines are held
// exactly when standard error is a terminal.
void HoldErrorLines(bool hold);

}  // namespace platform
