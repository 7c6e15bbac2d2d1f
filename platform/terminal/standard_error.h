// Standard error, where a host or a shell keeps what went wrong: one line per
// report, "<program>: <text>", the text's CP437 characters written as UTF-8
// and its control characters left out, each line in a single write so lines
// from several nodes sharing one log never interleave.
//
// While the sysop's terminal shows the local screen and standard error is a
// terminal too, a line written there would land on the local screen and go
// with it; such lines are held and written once the terminal has been given
// back.
#pragma once

#include <string_view>

namespace platform {

// Writes (or holds) one line; `text` is CP437, without a line end.
void WriteErrorLine(std::string_view text);

// Holding on: lines wait. Holding off: the waiting lines are written, in
// order, and later lines go out at once.
void HoldErrorLines(bool hold);

}  // namespace platform
