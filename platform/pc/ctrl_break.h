// Ctrl-Break as the PC handles it: the keyboard notes the key when it is
// pressed, and the console's check points (a local key read, a write to the
// local screen) hand it to the running program's handler, which ends the
// program. The handler belongs to the program (RunProgram installs it), so
// the keyboard and the screen need not know how a program ends.
#pragma once

namespace pc {

using CtrlBreakHandler = void (*)();
// nullptr: no handler; a noted break then waits for one.
void SetCtrlBreakHandler(CtrlBreakHandler handler);

void NoteCtrlBreak();
void ClearCtrlBreak();
// Calls the handler, once, when a break was noted since the last check.
void CheckCtrlBreak();

}  // namespace pc
