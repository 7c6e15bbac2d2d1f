// Endings requested from outside the program: SIGTERM (the host or the
// system stopping the door), SIGHUP (the sysop's terminal or the caller's
// pty going away) and SIGINT (an interrupt with no raw terminal in between).
// The handler only notes the request and wakes the yield; the program ends
// at its next delivery point (the yield, a key read) through Halt, so the
// exit procedures write the host's files back and restore the terminal as
// on any other ending. A request that arrives while the exit procedures run
// is ignored: they are already doing what it asks, and ending them half way
// could leave a host file half written.
#pragma once

#include <cstdint>

namespace platform {

// The exit level of a run ended by such a signal (as for Ctrl-Break: ended
// from outside the call).
inline constexpr uint8_t STOP_SIGNAL_EXIT_LEVEL = 255;

void InstallStopSignals();
bool StopRequested();
// Ends the program with STOP_SIGNAL_EXIT_LEVEL when a stop was requested and
// the program is not already ending.
void CheckStopRequest();
// Ctrl-Break (Ctrl-C on the sysop's terminal): noted by the keyboard and
// acted on at the next local key read or local console write, which show
// "^C" and a line end and end the program with level 255.
inline constexpr uint8_t CTRL_BREAK_EXIT_LEVEL = 255;
void NoteCtrlBreak();
void CheckCtrlBreak();

// Whether the program's ending has begun (the exit procedures run); set by
// RunProgram.
void SetProgramEnding(bool ending);

}  // namespace platform
