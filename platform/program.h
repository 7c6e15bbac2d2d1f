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

// Runs `body` as the program's main block with the given command line, then
// the exit chain, and returns the exit level for the process. First of all
// the environment settings are checked (platform/settings.h): one that
// cannot be read ends the program at once with SETTING_ERROR_EXIT_LEVEL and
// a line on standard error, before `body` or any exit procedure runs. A run-time error
// still pending after the chain is reported on standard error.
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
