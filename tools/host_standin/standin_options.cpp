#include "tools/host_standin/standin_options.h"

#include <getopt.h>
#include <limits.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/session/host_config.h"
#include "tools/host_standin/program_paths.h"
#include "tools/host_standin/standin_failure.h"
#include "tools/host_standin/sysop_shell_settings.h"
#include "tools/tool_options.h"

namespace standin {

namespace {

// Room for the text-file path in the host configuration (up to the host
// colours that follow it), less its length byte.
constexpr std::size_t TEXT_FILE_PATH_LIMIT = host_config::HOST_COLOURS[0].offset - host_config::TEXT_FILE_PATH.offset - 1;

struct LaunchName {
    const char* name;
    Launch launch;
};

constexpr LaunchName LAUNCHES[] = {
    {"existing", Launch::Existing},
    {"door32", Launch::Door32},
    {"doorsys", Launch::DoorSys},
    {"dorinfo", Launch::DorInfo},
};

constexpr const char* USAGE =
    "usage: host_standin --host DIR --door-dir DIR --door PATH [--port N] [--address A]\n"
    "                    [--name NAME] [--time-left MINUTES] [--calls N] [--usage]\n"
    "                    [--console-dir DIR|off] [--probe-ms MS]\n"
    "                    [--launch existing|door32|doorsys|dorinfo] [--comspec PATH]\n";

[[noreturn]] void Usage() {
    std::fputs(USAGE, stderr);
    std::exit(2);
}

[[noreturn]] void Help() {
    std::fputs(USAGE, stdout);
    std::fputs("\n"
               "Plays the host BBS: serves telnet callers on --address:--port (default\n"
               "127.0.0.1:2323), asks each one's name, gives the call a free node and starts\n"
               "the door for it, one process per caller.\n"
               "\n"
               "  --host DIR         the host directory (kept by this program alone)\n"
               "  --door-dir DIR     where the door runs (its files; with a drop file also its\n"
               "                     own caller log, LASTCALL.DAT)\n"
               "  --door PATH        the door program; a name without a / is looked for on PATH\n"
               "  --name NAME        every caller's name (default: ask)\n"
               "  --time-left MIN    minutes each caller has (default 30)\n"
               "  --calls N          stop after N callers (default: never)\n"
               "  --usage            report each door's peak memory and CPU time\n"
               "  --console-dir DIR  where the nodes' console sockets go (default: the host\n"
               "                     directory; off: none)\n"
               "  --probe-ms MS      how long to wait for the terminal's answers at log-on\n"
               "                     (default 1000; 0: no probe, code page 437)\n"
               "  --launch KIND      how the door is started (default existing):\n"
               "                       existing  PCEDOOR.DAn and EXPRESS.CFn, -N<node>\n"
               "                       door32    door32.sys, the caller's socket inherited\n"
               "                       doorsys   DOOR.SYS, the caller on standard input/output\n"
               "                       dorinfo   DORINFO1.DEF, the caller on standard input/output\n"
               "                     With a drop file it is written to DIR/nodeN (nodes 1 to 9)\n"
               "                     and the door is started with --drop-file PATH (dorinfo:\n"
               "                     and -N<node>).\n"
               "  --comspec PATH     the command processor the sysop's shell (Alt-J) starts in\n"
               "                     every node (a DOS name: at most 8 characters and a\n"
               "                     3-character extension, a folder path of at most 66).\n"
               "                     Default: the sample COMMAND.COM, which runs your login\n"
               "                     shell, from the samples folder of this program's source\n"
               "                     tree or installation; without --comspec a DOS_COMSPEC or\n"
               "                     COMSPEC already in the environment is kept.\n"
               "\n"
               "SIGINT, SIGTERM or SIGHUP stop it once every running door has ended and its\n"
               "call is booked.\n"
               "\n"
               "Exit status: 0 when stopped or done, 1 when it cannot listen, 2 for a bad\n"
               "option or a host directory another stand-in keeps.\n",
               stdout);
    std::exit(0);
}

Launch LaunchOption(const std::string& value) {
    for (const LaunchName& entry : LAUNCHES)
        if (value == entry.name) return entry.launch;
    Fail("--launch wants existing, door32, doorsys or dorinfo, not \"" + value + "\"");
}

int NumberOption(const std::string& flag, const std::string& value, long low, long high) {
    char* end = nullptr;
    const long number = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || number < low || number > high)
        Fail(flag + " wants a number from " + std::to_string(low) + " to " + std::to_string(high));
    return static_cast<int>(number);
}

// The options' codes for getopt_long; every option but --usage takes a value.
enum OptionCode : int {
    HOST = 0x100, DOOR_DIR, DOOR, PORT, ADDRESS, NAME, TIME_LEFT, CALLS, PROBE_MS, CONSOLE_DIR, LAUNCH, COMSPEC, USAGE_REPORT,
};

constexpr option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, 'h'},
    {"usage", no_argument, nullptr, USAGE_REPORT},
    {"host", required_argument, nullptr, HOST},
    {"door-dir", required_argument, nullptr, DOOR_DIR},
    {"door", required_argument, nullptr, DOOR},
    {"port", required_argument, nullptr, PORT},
    {"address", required_argument, nullptr, ADDRESS},
    {"name", required_argument, nullptr, NAME},
    {"time-left", required_argument, nullptr, TIME_LEFT},
    {"calls", required_argument, nullptr, CALLS},
    {"probe-ms", required_argument, nullptr, PROBE_MS},
    {"console-dir", required_argument, nullptr, CONSOLE_DIR},
    {"launch", required_argument, nullptr, LAUNCH},
    {"comspec", required_argument, nullptr, COMSPEC},
    {nullptr, 0, nullptr, 0},
};

// The words in the order given ("-"), so a stray word that is no option is
// refused where it stands.
constexpr const char* OPTION_LETTERS = "-:h";

[[noreturn]] void RefuseOption(int code, const char* word) {
    if (code == 1) std::fprintf(stderr, "host_standin: %s is not an option\n", word);
    else tool_options::Complain("host_standin", code, word);
    Usage();
}

}  // namespace

const char* NameOf(Launch launch) {
    for (const LaunchName& entry : LAUNCHES)
        if (entry.launch == launch) return entry.name;
    return "?";
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    bool consoleGiven = false;
    for (;;) {
        const int word = optind;
        const int code = getopt_long(argc, argv, OPTION_LETTERS, LONG_OPTIONS, nullptr);
        if (code == -1) break;
        const std::string value = optarg != nullptr ? optarg : "";
        switch (code) {
            case 'h': Help();
            case USAGE_REPORT: options.usage = true; break;
            case HOST: options.hostDir = value; break;
            case DOOR_DIR: options.doorDir = value; break;
            case DOOR: options.door = value; break;
            case PORT: options.port = NumberOption("--port", value, 0, 65535); break;
            case ADDRESS: options.address = value; break;
            case NAME: options.name = value.substr(0, NAME_LENGTH); break;
            case TIME_LEFT: options.timeLeft = NumberOption("--time-left", value, 0, 65535); break;
            case CALLS: options.calls = NumberOption("--calls", value, 0, INT_MAX); break;
            case PROBE_MS: options.probeMs = NumberOption("--probe-ms", value, 0, 60'000); break;
            case CONSOLE_DIR: options.consoleDir = value, consoleGiven = true; break;
            case LAUNCH: options.launch = LaunchOption(value); break;
            case COMSPEC: options.comspec = value; break;
            default: RefuseOption(code, argv[word]);
        }
    }
    if (optind < argc) RefuseOption(1, argv[optind]);   // a word after "--"
    if (options.hostDir.empty() || options.doorDir.empty() || options.door.empty()) Usage();
    options.hostDir = AbsolutePath(options.hostDir);
    options.doorDir = AbsolutePath(options.doorDir);
    options.door = DoorProgram(options.door);
    if (!consoleGiven) options.consoleDir = options.hostDir;
    if (options.consoleDir == "off") options.consoleDir.clear();
    if (!options.consoleDir.empty()) options.consoleDir = AbsolutePath(options.consoleDir);
    // A socket path has room for 107 bytes.
    if (options.consoleDir.size() + std::strlen("/node0.console") > 107) {
        std::fprintf(stderr, "host_standin: %s is too long a path for console sockets: the doors get none "
                             "(give a shorter --console-dir)\n", options.consoleDir.c_str());
        options.consoleDir.clear();
    }
    options.shellSettings = ShellSettings(options.comspec);
    if (options.hostDir.size() + 1 > TEXT_FILE_PATH_LIMIT)
        Fail("the host directory's path is longer than the host configuration can hold (" +
             std::to_string(TEXT_FILE_PATH_LIMIT - 1) + " characters)");
    return options;
}

}  // namespace standin
