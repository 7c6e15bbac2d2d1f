// Endings requested from outside the program: SIGTERM (the host or the
// system stopping the door), SIGHUP (the sysop's terminal or the caller's
// pty going away) and SIGINT (an interrupt with no raw terminal in between).
// The handler only notes the request and wakes the kernel wait; the program
// acts on it at its next idle point (RunProgram's idle check), through Halt,
// so the exit procedures write the host's files back and restore the
// terminal as on any other ending.
#pragma once

#include <cstdint>

#include "base/exit_levels.h"

namespace platform {

// The exit level of a run ended by such a signal (as for Ctrl-Break: ended
// from outside the call).
inline constexpr uint8_t STOP_SIGNAL_EXIT_LEVEL = EXIT_STOPPED;
// Ctrl-Break (Ctrl-C on the sysop's terminal) ends the program with this
// level after showing "^C" and a line end.
inline constexpr uint8_t CTRL_BREAK_EXIT_LEVEL = EXIT_STOPPED;

void InstallStopSignals();
// Gives the signals back the actions they had before InstallStopSignals and
// forgets a request: what runs after a program (a test process going on)
// reacts to them as it did before.
void RemoveStopSignals();
bool StopRequested();
// The name of the signal that asked to stop ("SIGTERM"); empty before one came.
const char* StopSignalName();
// The wake-up pipe's reading end, readable once a request has come (-1
// before InstallStopSignals): a wait that does not go through the kernel
// wait (EXEC's) watches it itself.
int StopWakeDescriptor();
// Empties the wake-up pipe, so the kernel wait sleeps again after a request
// has been seen.
void DrainStopWakeups();

}  // namespace platform
