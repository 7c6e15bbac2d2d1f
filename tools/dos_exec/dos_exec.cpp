// dos_exec: runs a program the way the door's DOS shell does, for sysops
// checking their COMSPEC and PATH, and for tests.
//
//   dos_exec [--methods HEX] [--need HEX] PROGRAM [PARAMETERS...]
//
// ExecProgram runs with the given swap methods (default 207h: EMS, XMS, a
// file, no size reservation on network drives) and needed paragraphs
// (default FFFFh: always swap), passing the environment, in the emulated
// DOS the door would have (MORVAK_DRIVES, MORVAK_MACHINE and the DOS_
// variables). An empty PROGRAM ("") is the interactive command processor.
// The child's console is the tool's own terminal: what it writes there comes
// out on the tool's standard output, and the tool's standard input is its
// keyboard. Output, one line each:
//   result 0203h
//   processor C:\BIN\COMMAND.COM      (or: processor none)
//   swap ems | swap xms | swap file C:\TMP\NAME | swap none
// Exit status 0 when ExecProgram ran (whatever its result), 2 for a bad
// command line, 3 when SIGTERM, SIGHUP or SIGINT to the tool ended the child
// (as the door ends it: SIGHUP, then SIGTERM, then SIGKILL; the lines are
// still printed). --help prints the usage on standard output.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/cp437.h"
#include "platform/dos/dos_interrupt.h"
#include "platform/dos/exec.h"
#include "platform/stop_signals.h"
#include "shell/program_exec.h"

namespace {

constexpr int STOPPED_EXIT_STATUS = 3;

void Usage(FILE* to) {
    std::fputs("usage: dos_exec [--methods HEX] [--need HEX] PROGRAM [PARAMETERS...]\n", to);
}

bool ParseHex(const char* text, uint16_t& value) {
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text, &end, 16);
    if (end == text || *end != '\0' || parsed > 0xFFFF) return false;
    value = static_cast<uint16_t>(parsed);
    return true;
}

// The child's console output goes to the tool's own standard output:
// control characters as they are, other code page 437 bytes as UTF-8.
void ToStandardOutput(const uint8_t* bytes, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] < 0x20 || bytes[i] == 0x7F) text += static_cast<char>(bytes[i]);
        else cp437::AppendCp437Glyph(text, bytes[i]);
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string SwapLine() {
    switch (LastSwapMethod()) {
    case SWAP_TO_EMS: return "swap ems";
    case SWAP_TO_XMS: return "swap xms";
    case SWAP_TO_FILE: return "swap file " + LastSwapFileName().Str();
    default: return "swap none";
    }
}

}  // namespace

int main(int argc, char** argv) {
    uint16_t methods = SWAP_EMS | SWAP_XMS | SWAP_FILE | CHECK_NETWORK;
    uint16_t need = 0xFFFF;
    int next = 1;
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        Usage(stdout);
        return 0;
    }
    while (next < argc && std::string_view(argv[next]).starts_with("--")) {
        const std::string_view option(argv[next]);
        uint16_t* target = option == "--methods" ? &methods : option == "--need" ? &need : nullptr;
        if (target == nullptr || next + 1 >= argc || !ParseHex(argv[next + 1], *target)) {
            Usage(stderr);
            return 2;
        }
        next += 2;
    }
    if (next >= argc) {
        Usage(stderr);
        return 2;
    }
    const Text program(argv[next]);
    Text parameters;
    for (int i = next + 1; i < argc; ++i) {
        if (i > next + 1) parameters += ' ';
        parameters += argv[i];
    }
    dos::LoadDos();
    dos::SetChildOutputSink(ToStandardOutput);
    dos::AddChildInput(0);  // the tool's standard input is the child's keyboard
    platform::InstallStopSignals();
    dos::SetChildStopCheck(platform::StopRequested, platform::StopWakeDescriptor());
    const uint16_t result = ExecProgram(program, parameters, methods, need, true);
    std::printf("result %04Xh\n", result);
    std::printf("processor %s\n", CommandProcessor().Empty() ? "none" : CommandProcessor().Str().c_str());
    std::printf("%s\n", SwapLine().c_str());
    if (!platform::StopRequested()) return 0;
    std::fprintf(stderr, "dos_exec: stopped by %s\n", platform::StopSignalName());
    return STOPPED_EXIT_STATUS;
}
