// The running program as DOS sees it: its command line, its environment, its
// full path, and how it ends.
//
// Ending: Halt(level) and RunError(code) do not return. They unwind the C++
// stack (destructors run, handles close) up to RunProgram, which then runs the
// exit-procedure chain newest first. An exit procedure reads ExitCode() and
// RunErrorPending(); it may clear the pending error and set a new exit code.
// A Halt or RunError raised while an exit procedure runs ends that procedure
// only: the new code is recorded and the chain goes on with whatever head the
// procedure had put back, as DOS programs expect.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/text.h"

namespace dos {

using ExitProcedure = void (*)();

// The head of the exit-procedure chain. A procedure that installs itself keeps
// the previous head and puts it back first thing when it runs.
ExitProcedure ExitProc();
void SetExitProc(ExitProcedure procedure);

[[noreturn]] void Halt(uint8_t level);
[[noreturn]] void RunError(uint8_t code);

// True while the exit-procedure chain runs (the program's ending has begun).
bool ExitChainRunning();

uint8_t ExitCode();
void SetExitCode(uint8_t level);
bool RunErrorPending();
uint8_t RunErrorCode();        // meaningful while RunErrorPending()
void ClearRunError();          // the program then ends without an error message

// Brings the program's state back to before its start: no exit procedure,
// exit level 0, no run-time error pending, the ending not begun, no command
// line, the program's own hooks (the idle check that acts on a stop request,
// the Ctrl-Break handler, the child's stop check) taken out, and the stop
// signals back to the actions they had before, with no request noted.
// RunProgram calls it first; code that drives pieces of a program without
// RunProgram (the tests' fixtures) calls it before and after each piece.
void ResetProgram();

// Runs `body` as the program's main block with the given command line, then
// the exit chain, and returns the exit level for the process. First of all
// the environment settings are checked (platform/settings.h): one that
// cannot be read ends the program at once with SETTING_ERROR_EXIT_LEVEL and
// a line on standard error, before `body` or any exit procedure runs. A run-time error
// still pending after the chain is reported on standard error. On return the
// program is over: the ending flag is down again and its hooks are taken out,
// so only the exit level and a pending run-time error remain to be read. The
// stop signal handlers stay until ResetProgram: a signal in the last moments
// of a door's end is noted, not fatal.
int RunProgram(int argc, char** argv, void (*body)());

// Command line: parameters numbered from 1; ParamStr(0) is the program path.
int ParamCount();
Text ParamStr(int index);
// The running program's full path, as a DOS-style name.
Text ProgramPath();

// Environment variable by name, from the DOS environment (a Linux DOS_NAME
// gives NAME; see platform/dos/environment.h); empty when unset.
Text GetEnv(std::string_view name);

// The thrown object that carries an ending through the stack. Only RunProgram
// catches it; code that must clean up uses destructors, not catch blocks.
struct ProgramEnd {
    uint8_t level;
};

}  // namespace dos
