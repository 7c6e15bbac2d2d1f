// The sysop's DOS shell (Alt-J): the caller is told the sysop has left, the
// shell's prompt says how to come back, the interactive command processor
// runs with the port released and the door swapped out, then the caller's
// type-ahead is dropped and the caller is told the sysop is back.
//
// The local screen is the door's again afterwards: the shell draws on the
// door's text page, and the page (cells, window, cursor, colour and cursor
// shape) is put back as it was just before the shell started.
//
// When the shell could not be started (no command processor, one that
// cannot run, no memory to swap to) the local screen says why in a box until
// the sysop presses Esc. Every other key is taken by the box, so what the
// sysop types for a shell that is not there never reaches the door. The box
// also goes when the caller's carrier is lost or time is used up, so the
// door's next key wait can end the call.
#pragma once

#include <cstdint>
#include <vector>

#include "base/text.h"

inline constexpr const char* SHELL_FAILED_RETURN = "Press Esc to return to the door.";

void DosShell();

// The lines of the box that says why the shell did not run, from the
// result of its execution; none when it ran. No command processor found is
// told as such; otherwise a result a child's own ending never gives here
// (101h, 102h, 300h and up: a child ends normally, by Ctrl-C as 100h, or by
// a signal as 2xxh) means the processor could not be started.
std::vector<Text> WhyTheShellDidNotRun(uint16_t result);
