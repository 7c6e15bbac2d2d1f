#include "platform/program.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/dos_interrupt.h"
#include "platform/dos/environment.h"
#include "platform/dos/exec.h"
#include "platform/pc/console_link.h"
#include "platform/lines/line_backend.h"
#include "platform/pc/ctrl_break.h"
#include "platform/pc/pc_idle.h"
#include "platform/pc/pc_machine.h"
#include "platform/pc/text_screen.h"
#include "platform/settings.h"
#include "platform/stop_signals.h"
#include "platform/terminal/standard_error.h"
#include "platform/terminal/sysop_console.h"

namespace dos {
namespace {

constexpr uint8_t RUN_ERROR_HEAP_OVERFLOW = 203;

ExitProcedure exitProcHead = nullptr;
uint8_t exitCode = 0;
bool runErrorPending = false;
uint8_t runErrorCode = 0;
std::vector<std::string> parameters;
std::string programPath;
// Set while the exit procedures run: a stop or Ctrl-Break then is ignored,
// since the chain is already doing what it asks, and ending it half way
// could leave a host file half written.
bool programEnding = false;

void RecordRunError(uint8_t code) {
    runErrorPending = true;
    runErrorCode = code;
    exitCode = code;
}

// Runs one piece of the program; an ending raised inside it stops that piece
// only. Memory exhaustion becomes the heap-overflow run-time error.
template <typename Piece>
void RunPiece(Piece piece) {
    try {
        piece();
    } catch (const ProgramEnd&) {
    } catch (const std::bad_alloc&) {
        RecordRunError(RUN_ERROR_HEAP_OVERFLOW);
    }
}

std::string FindProgramPath(const char* argv0) {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length > 0) return std::string(buffer, static_cast<std::size_t>(length));
    return argv0 ? argv0 : "";
}

// The PC's idle check: ends the program when a stop signal came.
void CheckStopRequest() {
    if (!platform::StopRequested()) return;
    platform::DrainStopWakeups();
    if (programEnding) return;
    programEnding = true;
    platform::WriteErrorLine(std::string("stopped by ") + platform::StopSignalName() + " (exit level " +
                             std::to_string(platform::STOP_SIGNAL_EXIT_LEVEL) + ")");
    Halt(platform::STOP_SIGNAL_EXIT_LEVEL);
}

void EndOnCtrlBreak() {
    if (programEnding) return;
    programEnding = true;
    for (const uint8_t byte : {uint8_t{'^'}, uint8_t{'C'}, uint8_t{'\r'}, uint8_t{'\n'}}) pc::WriteChar(byte);
    platform::WriteErrorLine("Ctrl-Break on the local keyboard (exit level " +
                             std::to_string(platform::CTRL_BREAK_EXIT_LEVEL) + ")");
    Halt(platform::CTRL_BREAK_EXIT_LEVEL);
}

// What RunProgram installs for the run and takes out when it is over.
void InstallProgramHooks() {
    pc::SetIdleCheck(CheckStopRequest);
    pc::SetCtrlBreakHandler(EndOnCtrlBreak);
    dos::SetChildStopCheck(platform::StopRequested, platform::StopWakeDescriptor());
}

void TakeOutProgramHooks() {
    pc::SetIdleCheck(nullptr);
    pc::SetCtrlBreakHandler(nullptr);
    dos::SetChildStopCheck(nullptr);
}

}  // namespace

void ResetProgram() {
    exitProcHead = nullptr;
    exitCode = 0;
    runErrorPending = false;
    runErrorCode = 0;
    programEnding = false;
    parameters.clear();
    programPath.clear();
    TakeOutProgramHooks();
    pc::ClearCtrlBreak();
    platform::RemoveStopSignals();
}

ExitProcedure ExitProc() { return exitProcHead; }
void SetExitProc(ExitProcedure procedure) { exitProcHead = procedure; }

void Halt(uint8_t level) {
    exitCode = level;
    throw ProgramEnd{level};
}

void RunError(uint8_t code) {
    RecordRunError(code);
    throw ProgramEnd{code};
}

bool ExitChainRunning() { return programEnding; }
uint8_t ExitCode() { return exitCode; }
void SetExitCode(uint8_t level) { exitCode = level; }
bool RunErrorPending() { return runErrorPending; }
uint8_t RunErrorCode() { return runErrorCode; }
void ClearRunError() { runErrorPending = false; }

int RunProgram(int argc, char** argv, void (*body)()) {
    ResetProgram();
    parameters.assign(argv, argv + argc);
    programPath = FindProgramPath(argc > 0 ? argv[0] : nullptr);
    // Before anything is touched: no line opened, no screen taken.
    if (const std::optional<std::string> fault = platform::FirstSettingFault()) {
        std::fprintf(stderr, "%s; the program stops (exit level %u)\n", fault->c_str(),
                     platform::SETTING_ERROR_EXIT_LEVEL);
        return platform::SETTING_ERROR_EXIT_LEVEL;
    }
    // The sysop's console first: a setting that cannot be used stops the
    // program before anything touches a line or the screen.
    if (std::string error; !pc::StartConsole(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return platform::CONSOLE_SETTING_EXIT_LEVEL;
    }
    // The machine as described (its display adapter included) is there
    // before the program looks at the screen.
    pc::Machine();
    platform::InstallStopSignals();
    InstallProgramHooks();
    dos::LoadDos();

    RunPiece(body);
    programEnding = true;
    // The chain: each procedure is taken off the head before it runs and puts
    // back the one it replaced, so an ending inside it continues the chain.
    while (ExitProcedure procedure = exitProcHead) {
        exitProcHead = nullptr;
        RunPiece(procedure);
    }
    pc::ShutdownScreen();
    // The caller's connection outlives the door: an inherited terminal goes
    // back to the host in the modes the host left it in.
    platform::GiveBackInheritedModes();
    if (runErrorPending)
        platform::WriteErrorLine("run-time error " + std::to_string(runErrorCode) + " (exit level " +
                                 std::to_string(exitCode) + ")");
    programEnding = false;
    TakeOutProgramHooks();
    return exitCode;
}

int ParamCount() { return parameters.empty() ? 0 : static_cast<int>(parameters.size()) - 1; }

Text ParamStr(int index) {
    if (index == 0) return ProgramPath();
    if (index < 0 || index >= static_cast<int>(parameters.size())) return {};
    return Text(parameters[static_cast<std::size_t>(index)]);
}

Text ProgramPath() { return Text(programPath); }

Text GetEnv(std::string_view name) {
    std::string value;
    FindDosVariable(name, value);
    return Text(value);
}

}  // namespace dos
