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
// out on the tool's standard output (on a terminal, on its normal screen,
// where it stays), and the tool's standard input is its keyboard (a terminal
// there is raw while the tool runs, so the child's terminal does the echo). Output, one line each:
//   result 0203h
//   processor C:\BIN\COMMAND.COM      (or: processor none)
//   swap ems | swap xms | swap file C:\TMP\NAME | swap none
// The PARAMETERS become the child's command tail, each one quoted where it
// holds blanks or quotes, so the child gets the same words back.
// Exit status: the child's exit code when it ended normally (result 00xxh);
// 125 when the program could not be run or did not end normally (any other
// result: the result line tells which); 2 for a bad command line; 3 when
// SIGTERM, SIGHUP or SIGINT to the tool ended the child (as the door ends it:
// SIGHUP, then SIGTERM, then SIGKILL; the lines are still printed).

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/cp437.h"
#include "platform/dos/dos_interrupt.h"
#include "platform/dos/exec.h"
#include "platform/stop_signals.h"
#include "platform/terminal/terminal_state.h"
#include "shell/program_exec.h"
#include "tools/tool_options.h"

namespace {

constexpr int NOT_RUN_STATUS = 125;
constexpr int STOPPED_EXIT_STATUS = 3;
constexpr const char* USAGE = "usage: dos_exec [--methods HEX] [--need HEX] PROGRAM [PARAMETERS...]\n";

void Usage() { std::fputs(USAGE, stderr); }

void Help() {
    std::fputs(USAGE, stdout);
    std::fputs("Runs PROGRAM as the door's DOS shell does (COMSPEC, PATH, the DOS_ variables,\n"
               "MORVAK_DRIVES) and prints the result code, the command processor and the\n"
               "swap medium. PROGRAM is a DOS or Linux name (/bin/echo runs the file itself);\n"
               "\"\" is the interactive command processor. <FILE, >FILE, >>FILE, >&FILE among\n"
               "the PARAMETERS redirect the child's standard handles.\n"
               "  --methods HEX   swap methods (default 207: EMS, XMS, a file)\n"
               "  --need HEX      paragraphs the child needs (default FFFF: always swap)\n"
               "Exit status: the child's exit code when it ended normally (result 00xxh);\n"
               "125 when the program could not be run or did not end normally (any other\n"
               "result); 2 for a bad command line.\n",
               stdout);
}

// One parameter as the child's start-up code will split it back out of the
// command tail: in double quotes when it holds blanks or quotes, with the
// backslashes before a quote (or the closing one) doubled.
std::string QuotedParameter(std::string_view word) {
    if (!word.empty() && word.find_first_of(" \t\"") == std::string_view::npos) return std::string(word);
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

// What the result says to a script: the child's code, or that nothing ran.
int ExitStatusOf(uint16_t result) { return result <= 0xFF ? result : NOT_RUN_STATUS; }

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

// The options end at PROGRAM: what follows is the child's, even where it
// looks like an option.
constexpr const char* OPTION_LETTERS = "+:";
constexpr option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, 'h'},
    {"methods", required_argument, nullptr, 'm'},
    {"need", required_argument, nullptr, 'n'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int main(int argc, char** argv) {
    uint16_t methods = SWAP_EMS | SWAP_XMS | SWAP_FILE | CHECK_NETWORK;
    uint16_t need = 0xFFFF;
    for (;;) {
        const int word = optind;
        const int code = getopt_long(argc, argv, OPTION_LETTERS, LONG_OPTIONS, nullptr);
        if (code == -1) break;
        if (code == 'h') {
            Help();
            return 0;
        }
        if (code == 'm' || code == 'n') {
            if (ParseHex(optarg, code == 'm' ? methods : need)) continue;
            std::fprintf(stderr, "dos_exec: %s wants a hexadecimal number up to FFFF\n",
                         code == 'm' ? "--methods" : "--need");
        } else {
            tool_options::Complain("dos_exec", code, argv[word]);
        }
        Usage();
        return 2;
    }
    const int next = optind;
    if (next >= argc) {
        Usage();
        return 2;
    }
    const Text program(argv[next]);
    Text parameters;
    for (int i = next + 1; i < argc; ++i) {
        if (i > next + 1) parameters += ' ';
        parameters += QuotedParameter(argv[i]);
    }
    // The child's output stays on the terminal's normal screen; a terminal on
    // standard input goes raw, so the child's own terminal echoes and edits
    // what is typed (its prompt shows while it waits, and nothing twice).
    platform::KeepNormalScreen();
    platform::AttachSysopTerminal();
    dos::LoadDos();
    dos::SetChildOutputSink(ToStandardOutput);
    dos::AddChildInput(0);  // the tool's standard input is the child's keyboard
    platform::InstallStopSignals();
    dos::SetChildStopCheck(platform::StopRequested, platform::StopWakeDescriptor());
    const uint16_t result = ExecProgram(program, parameters, methods, need, true);
    std::printf("result %04Xh\n", result);
    std::printf("processor %s\n", CommandProcessor().Empty() ? "none" : CommandProcessor().Str().c_str());
    std::printf("%s\n", SwapLine().c_str());
    if (platform::StopRequested()) {
        std::fprintf(stderr, "dos_exec: stopped by %s\n", platform::StopSignalName());
        return STOPPED_EXIT_STATUS;
    }
    return ExitStatusOf(result);
}
