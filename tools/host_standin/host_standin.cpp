// host_standin: plays the host BBS for tests, demos and a sysop's first try.
//
// It keeps a host directory, listens for telnet callers on a TCP port, asks
// each caller's name (or takes it from --name), picks a free node 0..9,
// writes that node's drop file and host configuration, starts the door with
// -N<node> and its COM1 wired to the caller's connection, waits for the
// door's exit level, reads the drop file back and appends the call to
// LASTCALL.DAT, so that the next caller sees this one. Each caller is served
// by a process of its own, so several can call at once; a caller who finds
// all ten nodes in use is told so and the connection is closed (call again).
//
//   host_standin --host DIR --door-dir DIR --door PATH [--port 2323]
//                [--address 127.0.0.1] [--name NAME] [--time-left MINUTES]
//                [--calls N] [--usage] [--console-dir DIR|off] [--probe-ms MS]
//                [--launch existing|door32|doorsys|dorinfo] [--comspec PATH]
//
// --launch chooses how the door is started (docs/hosts.md):
//   existing  (the default) as above: PCEDOOR.DAn and EXPRESS.CFn, -N<node>,
//             the call booked in the host's LASTCALL.DAT afterwards;
//   door32    door32.sys in the node's folder DIR/nodeN (comm type 2, the
//             caller's socket handed down as an inherited descriptor whose
//             number is on line 2), the door started with --drop-file;
//   doorsys   DOOR.SYS (the 52-line form) in the node's folder, the caller
//             on the door's standard input and output, relayed by this
//             program in telnet as a host does for a native stdio door;
//   dorinfo   DORINFO1.DEF in the node's folder, started as for doorsys.
// With a drop file the nodes are numbered 1 to 9, as those hosts number
// them (dorinfo: the door is given its node with -N<node> too, since
// DORINFO1.DEF names none), the host keeps no caller log (the door keeps its own) and the drop
// file is not read back (hosts do not read these formats back). The
// telnet negotiation is done at log-on, by this program, as the host has
// done it before a door starts. A caller whose terminal shows UTF-8 gets
// the door with MORVAK_MACHINE naming the same line the door would take
// from the drop file, with the option utf8 added; every other caller's door
// gets no MORVAK_MACHINE and finds its line in the drop file.
//
// A --door without a "/" (--door vemo_rx) is looked for on the PATH, as a
// shell looks for a program.
// Each node's door gets the sysop's shell (Alt-J): DOS_COMSPEC names the
// command processor --comspec gives, by default the sample COMMAND.COM
// (which runs the sysop's login shell) from the samples folder of this
// program's source tree or installation, and DOS_PATH its folder unless the
// environment sets one. The name is given without a drive letter (the Linux
// root), so every drive stays as the sysop's MORVAK_DRIVES, or its absence,
// has it. Without --comspec a DOS_COMSPEC or COMSPEC in the environment is
// left as it is.
//
// Each node's door gets a console socket, DIR/nodeN.console (DIR is the
// host directory unless --console-dir names another; "off" gives none), for
// the sysop to watch and steer the call with console_attach.
//
// On standard output: one line when listening, then per call, when its door
// starts,
//   node N: watch and steer with: console_attach PATH
// and when it ends
//   node N: NAME, exit level L, M minutes left
// (with a drop file: "node N: NAME, exit level L, LAUNCH launch")
// and with --usage a second line with the door process's peak memory and
// CPU time. The door inherits this program's environment, so a MORVAK_CLOCK
// setting starts every door's clock at the same moment.
//
// At log-on the caller's terminal is probed (see ProbeTerminal): a terminal
// that shows UTF-8 gets the door with the line option utf8, every other one
// (also one that does not answer within --probe-ms, default 1000; 0 skips
// the probe) gets code page 437 byte for byte.
//
// The host directory is its own: a second host_standin given the same
// directory (on another port) refuses to start, exit status 2, since two
// hosts would hand out the same nodes and drop files.
//
// SIGINT, SIGTERM or SIGHUP stop it cleanly: no new callers are taken, every
// running door is asked to end (it writes its files back), each call is
// still booked in LASTCALL.DAT, then the program ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cp437.h"
#include "door/caller_log_record.h"
#include "platform/dos/dos_files.h"
#include "platform/lines/telnet_codec.h"
#include "platform/lines/utf8_caller_line.h"
#include "runtime/session/host_config.h"
#include "runtime/session/session_record.h"
#include "tools/tool_options.h"

namespace {

constexpr int NODE_COUNT = 10;
constexpr int HOST_FILE_WAIT_MS = 30'000;      // longest wait for a host file another program holds
constexpr int HOST_FILE_RETRY_MS = 5;
constexpr int HOST_FILE_PATIENCE_MS = 1'000;   // a longer hold is reported while it is waited out
constexpr int CLAIM_ROUNDS = 4;
constexpr std::size_t NAME_LENGTH = 30;
constexpr int NAME_WAIT_MS = 120'000;          // a caller who types no name is let go
constexpr int SETTLE_MAX_MS = 150;             // longest wait for late negotiation
constexpr int SETTLE_QUIET_MS = 40;            // ... ended early by this much quiet
constexpr int STOP_GRACE_MS = 10'000;          // doors asked to end get this long
// Room for the text-file path in the host configuration (up to the host
// colours that follow it), less its length byte.
constexpr std::size_t TEXT_FILE_PATH_LIMIT = host_config::HOST_COLOURS[0].offset - host_config::TEXT_FILE_PATH.offset - 1;

// How the door is started: as the existing host starts it, or as the hosts
// of a DOOR32.SYS, DOOR.SYS or DORINFO1.DEF drop file do.
enum class Launch { Existing, Door32, DoorSys, DorInfo };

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

const char* NameOf(Launch launch) {
    for (const LaunchName& entry : LAUNCHES)
        if (entry.launch == launch) return entry.name;
    return "?";
}

struct Options {
    std::string hostDir;
    std::string doorDir;
    std::string door;
    std::string address = "127.0.0.1";
    int port = 2323;
    std::string name;          // empty: ask the caller
    int timeLeft = 30;
    long calls = -1;           // stop after this many callers; -1: never
    bool usage = false;        // report each door's peak memory and CPU time
    int probeMs = 1000;        // longest wait for the terminal's answers; 0: no probe
    std::string consoleDir;    // where the nodes' console sockets go; empty: none
    Launch launch = Launch::Existing;
    std::string comspec;       // the command processor given; empty: the sample's
    // What every door's environment gets for the sysop's shell.
    std::vector<std::pair<std::string, std::string>> shellSettings;
};

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "host_standin: %s\n", message.c_str());
    std::exit(2);
}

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

// The door runs in its own directory, so every path it is given is absolute.
std::string AbsolutePath(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) Fail("no such file or directory: " + path);
    return resolved;
}

// The door as the shell finds a program: a name without a "/" on the PATH.
std::string DoorProgram(const std::string& door) {
    if (door.find('/') != std::string::npos) return AbsolutePath(door);
    const char* path = std::getenv("PATH");
    std::string_view entries = path != nullptr ? path : "";
    while (path != nullptr) {
        const std::size_t end = entries.find(':');
        const std::string directory(entries.substr(0, end));
        const std::string candidate = (directory.empty() ? "." : directory) + "/" + door;
        struct stat found {};
        if (stat(candidate.c_str(), &found) == 0 && S_ISREG(found.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return AbsolutePath(candidate);
        if (end == std::string_view::npos) break;
        entries.remove_prefix(end + 1);
    }
    Fail("--door " + door + ": no such program on the PATH");
}

int NumberOption(const std::string& flag, const std::string& value, long low, long high) {
    char* end = nullptr;
    const long number = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || number < low || number > high)
        Fail(flag + " wants a number from " + std::to_string(low) + " to " + std::to_string(high));
    return static_cast<int>(number);
}

// ---- the sysop's shell -------------------------------------------------------------------

constexpr std::size_t DOS_DIRECTORY_LIMIT = 66;
constexpr std::size_t DOS_NAME_LIMIT = 8, DOS_EXTENSION_LIMIT = 3;
constexpr const char* SAMPLE_PROCESSOR_PLACES[] = {
    "/../../samples/dos/COMMAND.COM",               // BUILD/host_standin in the source tree
    "/../share/vemo_rx/samples/dos/COMMAND.COM",    // PREFIX/bin/host_standin
};

// The sample launcher beside this program; empty when neither place has it.
std::string SampleCommandProcessor() {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "";
    const std::string program(self, static_cast<std::size_t>(length));
    const std::string folder = program.substr(0, program.rfind('/'));
    char resolved[PATH_MAX];
    for (const char* place : SAMPLE_PROCESSOR_PLACES)
        if (realpath((folder + place).c_str(), resolved) != nullptr && access(resolved, X_OK) == 0) return resolved;
    return "";
}

// The DOS form of an absolute Linux path on the Linux root ("\srv\COMMAND.COM"),
// or empty with `why` set when DOS cannot name it as a command processor.
std::string DosNameOf(const std::string& path, std::string& why) {
    const std::size_t slash = path.rfind('/');
    const std::string name = path.substr(slash + 1), folder = path.substr(0, slash + 1);
    const std::size_t dot = name.find('.');
    const std::string base = name.substr(0, dot), extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > DOS_NAME_LIMIT || extension.size() > DOS_EXTENSION_LIMIT ||
        extension.find('.') != std::string::npos) {
        why = "its name " + name + " is no DOS name (at most 8 characters, a dot and 3)";
    } else if (folder.size() > DOS_DIRECTORY_LIMIT) {
        why = "its folder's path is longer than the " + std::to_string(DOS_DIRECTORY_LIMIT) + " characters DOS takes";
    } else if (path.find_first_of(" \t;,=+\"[]|<>") != std::string::npos) {
        why = "its path holds a character that ends a DOS name";
    }
    if (!why.empty()) return "";
    std::string dos = path;
    std::replace(dos.begin(), dos.end(), '/', '\\');
    return dos;
}

// DOS_COMSPEC and DOS_PATH for the doors. A --comspec that cannot serve
// stops the program; a missing sample only leaves the shell without one,
// and says so.
std::vector<std::pair<std::string, std::string>> ShellSettings(const std::string& given) {
    if (given.empty() && (std::getenv("DOS_COMSPEC") != nullptr || std::getenv("COMSPEC") != nullptr)) return {};
    std::string processor = given.empty() ? SampleCommandProcessor() : AbsolutePath(given);
    if (processor.empty()) {
        std::fprintf(stderr, "host_standin: no sample COMMAND.COM beside this program: the sysop's shell (Alt-J) "
                             "has no command processor (give --comspec PATH)\n");
        return {};
    }
    if (access(processor.c_str(), X_OK) != 0) Fail("--comspec " + processor + " is not an executable file");
    std::string why;
    const std::string dosName = DosNameOf(processor, why);
    if (dosName.empty()) {
        if (!given.empty()) Fail("--comspec " + processor + ": " + why);
        std::fprintf(stderr, "host_standin: the sample %s cannot be the sysop's command processor: %s "
                             "(give --comspec PATH)\n", processor.c_str(), why.c_str());
        return {};
    }
    std::vector<std::pair<std::string, std::string>> settings = {{"DOS_COMSPEC", dosName}};
    const std::size_t folderEnd = dosName.rfind('\\');
    if (std::getenv("DOS_PATH") == nullptr) settings.emplace_back("DOS_PATH", dosName.substr(0, std::max<std::size_t>(folderEnd, 1)));
    return settings;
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

// Keeps the host directory for this program while it runs (and its callers'
// processes, which inherit the lock); the doors do not inherit it.
void ClaimHostDirectory(const Options& options) {
    const int directory = open(options.hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) Fail("cannot open the host directory " + options.hostDir);
    if (flock(directory, LOCK_EX | LOCK_NB) != 0)
        Fail("another host_standin already keeps the host directory " + options.hostDir +
             "; give each stand-in a host directory of its own");
}

// ---- stopping --------------------------------------------------------------------------

volatile sig_atomic_t stopRequested = 0;
volatile pid_t runningDoor = 0;     // in a caller's process: the door it waits for

void NoteStop(int) {
    stopRequested = 1;
    if (runningDoor > 0) kill(runningDoor, SIGTERM);
}

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = NoteStop;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

long long MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// ---- the caller's connection, in telnet ------------------------------------------------

class TelnetCaller {
public:
    explicit TelnetCaller(int socket) : socket_(socket) {
        std::vector<uint8_t> wire;
        codec_.Start(wire);
        SendWire(wire);
    }

    void Send(const std::string& text) {
        std::vector<uint8_t> wire;
        codec_.Encode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), wire);
        SendWire(wire);
    }

    // Reads a line the caller types, echoing it; false when the caller left,
    // typed nothing for `waitMs`, or the host is stopping.
    // With `utf8` a backspace takes a whole UTF-8 character off, as the
    // caller's terminal erases one column for it.
    bool ReadLine(std::string& line, std::size_t limit, int waitMs, bool utf8 = false) {
        line.clear();
        const long long deadline = MonotonicMs() + waitMs;
        for (;;) {
            const int byte = NextByte(deadline);
            if (byte < 0) return false;
            if (byte == '\r' || byte == '\n') {
                Send("\r\n");
                if (!line.empty()) return true;
                continue;
            }
            if ((byte == 8 || byte == 127) && !line.empty()) {
                while (utf8 && line.size() > 1 && (static_cast<uint8_t>(line.back()) & 0xC0) == 0x80) line.pop_back();
                line.pop_back();
                Send("\b \b");
            } else if (byte >= 32 && byte != 127 && line.size() < limit) {
                line.push_back(static_cast<char>(byte));
                Send(std::string(1, static_cast<char>(byte)));
            }
        }
    }

    // The next byte the caller sends before `deadline` (a monotonic time in
    // ms); -1 when none comes.
    int ReadByteBefore(long long deadline) { return NextByte(deadline); }

    // Answers the caller's negotiation for a moment, so that none of it is
    // still on its way when the door takes the line over, and drops what the
    // caller typed after the name (the LF of a CR LF).
    void SettleNegotiation() {
        const long long end = MonotonicMs() + SETTLE_MAX_MS;
        for (long long now = MonotonicMs(); now < end; now = MonotonicMs()) {
            pollfd fd{socket_, POLLIN, 0};
            const int wait = static_cast<int>(std::min<long long>(SETTLE_QUIET_MS, end - now));
            if (poll(&fd, 1, wait) <= 0 || ReadSome() <= 0) break;
        }
        pending_.clear();
    }

    // Carries the call between the caller and a door on the other end of
    // `door` (its standard input and output) until the door's end closes:
    // telnet is spoken to the caller, the door sees plain bytes. Neither
    // side waits for the other: what one cannot take yet is held (up to
    // RELAY_HOLD bytes, then that side is not read). A caller who hangs up
    // ends the door's input, so the door sees its carrier go.
    void Relay(int door) {
        std::vector<uint8_t> toDoor(pending_.begin(), pending_.end()), toCaller;
        pending_.clear();
        bool callerOpen = true, doorOpen = true, doorInputEnded = false;
        while (doorOpen) {
            pollfd fds[2] = {{door, static_cast<short>((toCaller.size() < RELAY_HOLD ? POLLIN : 0) |
                                                       (toDoor.empty() ? 0 : POLLOUT)), 0},
                             {callerOpen ? socket_ : -1,
                              static_cast<short>((toDoor.size() < RELAY_HOLD ? POLLIN : 0) |
                                                 (toCaller.empty() ? 0 : POLLOUT)), 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                uint8_t buffer[4096];
                const ssize_t got = read(socket_, buffer, sizeof buffer);
                if (got > 0) {
                    codec_.Decode(buffer, static_cast<std::size_t>(got), toDoor, toCaller);
                } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                    callerOpen = false;
                    toCaller.clear();
                }
            }
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                uint8_t buffer[4096];
                const ssize_t got = read(door, buffer, sizeof buffer);
                if (got > 0) codec_.Encode(buffer, static_cast<std::size_t>(got), toCaller);
                else if (got == 0 || (errno != EINTR && errno != EAGAIN)) doorOpen = false;
            }
            if (!TakeSent(door, toDoor)) toDoor.clear();
            if (callerOpen && !TakeSent(socket_, toCaller)) callerOpen = false, toCaller.clear();
            if (!callerOpen && toDoor.empty() && !doorInputEnded) {
                shutdown(door, SHUT_WR);   // the door's input ends
                doorInputEnded = true;
            }
        }
        if (callerOpen) SendWire(toCaller);
    }

private:
    static constexpr std::size_t RELAY_HOLD = 65536;

    // Sends what `fd` takes now of `bytes` and drops it from the front;
    // false when the other side is gone.
    static bool TakeSent(int fd, std::vector<uint8_t>& bytes) {
        if (bytes.empty()) return true;
        const ssize_t put = send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (put > 0) bytes.erase(bytes.begin(), bytes.begin() + put);
        return put >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }

    int NextByte(long long deadline) {
        while (pending_.empty()) {
            const long long left = deadline - MonotonicMs();
            if (stopRequested || left <= 0) return -1;
            pollfd fd{socket_, POLLIN, 0};
            const int ready = poll(&fd, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0 || ReadSome() <= 0) return -1;
        }
        const int byte = pending_.front();
        pending_.erase(pending_.begin());
        return byte;
    }

    ssize_t ReadSome() {
        uint8_t buffer[512];
        const ssize_t got = read(socket_, buffer, sizeof buffer);
        if (got <= 0) return got;
        std::vector<uint8_t> data, replies;
        codec_.Decode(buffer, static_cast<std::size_t>(got), data, replies);
        SendWire(replies);
        pending_.insert(pending_.end(), data.begin(), data.end());
        return got;
    }

    void SendWire(const std::vector<uint8_t>& wire) {
        std::size_t sent = 0;
        while (sent < wire.size()) {
            const ssize_t n = write(socket_, wire.data() + sent, wire.size() - sent);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

    int socket_;
    platform::TelnetCodec codec_;
    std::vector<uint8_t> pending_;
};

// ---- which terminal called -------------------------------------------------------------

enum class CallerTerminal { Cp437, Utf8 };

// Reads one cursor-position report (ESC [ row ; column R) before `deadline`;
// whatever else the caller sends meanwhile is dropped. The column, or -1.
int ReadCursorColumn(TelnetCaller& caller, long long deadline) {
    enum { LOOKING, AFTER_ESC, ROW, COLUMN } state = LOOKING;
    int column = 0;
    for (;;) {
        const int byte = caller.ReadByteBefore(deadline);
        if (byte < 0) return -1;
        if (byte == 0x1B) {
            state = AFTER_ESC;
        } else if (state == AFTER_ESC) {
            state = byte == '[' ? ROW : LOOKING;
        } else if (state == ROW && (std::isdigit(byte) || byte == ';')) {
            if (byte == ';') {
                state = COLUMN;
                column = 0;
            }
        } else if (state == COLUMN && std::isdigit(byte) && column < 1000) {
            column = column * 10 + (byte - '0');
        } else if (state == COLUMN && byte == 'R') {
            return column;
        } else {
            state = LOOKING;
        }
    }
}

// Asks where the cursor is, writes one character as two bytes of UTF-8 (e
// acute), and asks again: a UTF-8 terminal moves one column, a code-page
// terminal shows two glyphs and moves two. The probe is wiped off the line
// afterwards. No answer within the time-out counts as code page 437, so
// such a terminal gets the wire as it always did.
CallerTerminal ProbeTerminal(TelnetCaller& caller, int waitMs) {
    if (waitMs <= 0) return CallerTerminal::Cp437;
    caller.Send("\r\x1b[6n\xC3\xA9\x1b[6n");
    const long long deadline = MonotonicMs() + waitMs;
    const int before = ReadCursorColumn(caller, deadline);
    const int after = before < 0 ? -1 : ReadCursorColumn(caller, deadline);
    caller.Send("\r\x1b[K");
    return before > 0 && after == before + 1 ? CallerTerminal::Utf8 : CallerTerminal::Cp437;
}

// The name as the drop file and the caller log keep it: in code page 437.
std::string NameInCodePage(const std::string& typed, CallerTerminal terminal) {
    if (terminal == CallerTerminal::Cp437) return typed;
    platform::Utf8ToCp437Decoder decoder;
    std::vector<uint8_t> decoded;
    decoder.Decode(reinterpret_cast<const uint8_t*>(typed.data()), typed.size(), decoded);
    return std::string(decoded.begin(), decoded.end()).substr(0, NAME_LENGTH);
}

// A text of the host's in code page 437 as UTF-8: for the report (read on
// a Linux terminal or by a script) and for a caller whose terminal shows
// UTF-8.
std::string Cp437AsUtf8(const std::string& name) {
    std::string text;
    for (char c : name) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte < 0x80) text.push_back(c);
        else cp437::AppendCp437Glyph(text, byte);
    }
    return text;
}

// ---- the host's files -------------------------------------------------------------------

std::string HostFile(const Options& options, const std::string& name) { return options.hostDir + "/" + name; }

// Holds NODE<n>.LCK open with deny all while node n is in use; -1 when every
// node is busy. Two callers racing for the same free node can both be
// refused (each sees the other's claim), so the nodes are gone through a few
// times, with a short pause of a length of its own, before the caller is
// told every node is busy.
int ClaimNode(const Options& options, dos::Handle& lock) {
    // With a drop file the nodes are 1 to 9 (one digit, as the door's -N
    // switch takes it): locks 0 to 8.
    const int nodes = options.launch == Launch::Existing ? NODE_COUNT : NODE_COUNT - 1;
    for (int round = 0; round < CLAIM_ROUNDS; ++round) {
        if (round > 0) usleep(static_cast<useconds_t>(1000 + (getpid() * 7919 + round * 104729) % 4000));
        for (int node = 0; node < nodes; ++node) {
            const std::string name = HostFile(options, "NODE" + std::to_string(node) + ".LCK");
            if (!dos::FileExists(name)) {
                dos::Handle created = dos::NO_HANDLE;
                if (dos::Create(name, 0, created) == dos::DOS_OK) dos::Close(created);
            }
            if (dos::Open(name, dos::OpenModeByte(dos::ACCESS_READ_WRITE, dos::SHARE_DENY_ALL), lock) == dos::DOS_OK)
                return node;
        }
    }
    return -1;
}

// Tries `attempt` (a DOS call giving a DOS error) until it succeeds or fails
// with anything but a sharing violation, while another program holds the
// file, for up to HOST_FILE_WAIT_MS. A hold longer than a moment is reported
// on standard error, and so is giving up: a host file is never skipped
// without a word.
template <typename Attempt>
uint16_t WhileHeldElsewhere(const std::string& name, Attempt attempt) {
    const long long start = MonotonicMs();
    bool told = false;
    for (;;) {
        const uint16_t error = attempt();
        if (error != dos::DOS_SHARING_VIOLATION) return error;
        const long long waited = MonotonicMs() - start;
        if (waited >= HOST_FILE_WAIT_MS) {
            std::fprintf(stderr, "host_standin: %s was held by another program for %d s; gave up\n", name.c_str(),
                         HOST_FILE_WAIT_MS / 1000);
            return error;
        }
        if (!told && waited >= HOST_FILE_PATIENCE_MS) {
            std::fprintf(stderr, "host_standin: %s is held by another program; waiting up to %d s\n", name.c_str(),
                         HOST_FILE_WAIT_MS / 1000);
            told = true;
        }
        usleep(HOST_FILE_RETRY_MS * 1000);
    }
}

// Writes a whole file under deny all, waiting while a door still holds it.
bool WriteHostFile(const std::string& name, const uint8_t* bytes, std::size_t size) {
    dos::Handle handle = dos::NO_HANDLE;
    if (WhileHeldElsewhere(name, [&] { return dos::Create(name, 0, handle); }) != dos::DOS_OK) return false;
    std::size_t written = 0;
    const bool ok = dos::Write(handle, bytes, size, written) == dos::DOS_OK && written == size;
    dos::Commit(handle);
    dos::Close(handle);
    return ok;
}

bool ReadHostFile(const std::string& name, uint8_t* bytes, std::size_t size) {
    dos::Handle handle = dos::NO_HANDLE;
    const uint8_t mode = dos::OpenModeByte(dos::ACCESS_READ, dos::SHARE_DENY_WRITE);
    if (WhileHeldElsewhere(name, [&] { return dos::Open(name, mode, handle); }) != dos::DOS_OK) return false;
    std::size_t got = 0;
    const bool ok = dos::Read(handle, bytes, size, got) == dos::DOS_OK && got == size;
    dos::Close(handle);
    return ok;
}

SessionRecord MakeDropFile(const Options& options, const std::string& name, int node) {
    SessionRecord record;
    record.SetText(drop_file::USER_NAME, Text(name));
    record.SetText(drop_file::LOCATION, "Telnet caller");
    record.SetWord(drop_file::SECURITY_LEVEL, 10);
    record.SetWord(drop_file::SCREEN_LENGTH, 24);
    record.SetByte(drop_file::COM_PORT, 1);
    record.SetLong(drop_file::BAUD_RATE, 38400);
    record.SetLong(drop_file::LOCK_RATE, 38400);
    record.SetByte(drop_file::NODE, static_cast<uint8_t>(node));
    record.SetTimeLeft(static_cast<uint16_t>(options.timeLeft));
    record.SetByte(drop_file::ANSI_FLAG, 1);
    record.SetByte(drop_file::LOCAL_FLAG, 0);
    record.SetByte(drop_file::PORT_DRIVER, 0);
    return record;
}

// The text-file path is the host directory itself, so TIMEOUT.ANS and its
// kin are put there.
HostConfig MakeHostConfig(const Options& options) {
    HostConfig config;
    WriteTextField(config.bytes, host_config::BOARD_NAME.offset, host_config::BOARD_NAME.size, "VEMO Test BBS");
    const Text sysop("The Sysop");
    WriteTextField(config.bytes, host_config::SYSOP_NAME.offset, sysop.Length() + 1, sysop);
    const Text textFiles(options.hostDir + "\\");
    WriteTextField(config.bytes, host_config::TEXT_FILE_PATH.offset, textFiles.Length() + 1, textFiles);
    // Chat in the usual board colours: the sysop yellow, the caller light cyan.
    config.SetSysopChatColour("\x1b[1;33m");
    config.SetCallerChatColour("\x1b[1;36m");
    return config;
}

std::string CallTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%m/%d/%y  %H:%M", &local);
    return text;
}

// Appends one call to LASTCALL.DAT while no door reads it, waiting while
// another node holds it; false (reported) when the call could not be booked.
bool AppendCall(const Options& options, const SessionRecord& drop, int node) {
    std::array<uint8_t, caller_log::RECORD_SIZE> record{};
    WriteByteAt(record, caller_log::NUMBER_BYTE.offset, static_cast<uint8_t>(node));
    WriteTextField(record, caller_log::CALLER_NAME.offset, caller_log::CALLER_NAME.size, drop.UserName());
    WriteTextField(record, caller_log::SECOND_TEXT.offset, caller_log::SECOND_TEXT.size,
                   drop.GetText(drop_file::LOCATION));
    WriteTextField(record, caller_log::THIRD_TEXT.offset, caller_log::THIRD_TEXT.size, Text(CallTime()));
    WriteByteAt(record, caller_log::FLAG_D.offset, 1);
    const std::string name = HostFile(options, "LASTCALL.DAT");
    const uint8_t mode = dos::OpenModeByte(dos::ACCESS_READ_WRITE, dos::SHARE_DENY_ALL);
    dos::Handle handle = dos::NO_HANDLE;
    const uint16_t error = WhileHeldElsewhere(name, [&] {
        const uint16_t opened = dos::Open(name, mode, handle);
        return opened == dos::DOS_FILE_NOT_FOUND ? dos::Create(name, 0, handle) : opened;
    });
    std::size_t written = 0;
    if (error == dos::DOS_OK) {
        uint64_t end = 0;
        dos::Seek(handle, 0, dos::SEEK_FROM_END, end);
        // A torn last record (a host that died mid-append) is written over.
        dos::Seek(handle, static_cast<int64_t>(end - end % caller_log::RECORD_SIZE), dos::SEEK_FROM_START, end);
        // No commit while the log is held: a door starting now waits for it.
        dos::Write(handle, record.data(), record.size(), written);
        dos::Close(handle);
    }
    if (written == record.size()) return true;
    std::fprintf(stderr, "host_standin: node %d: the call of %s is not booked in %s (DOS error %u)\n", node,
                 drop.UserName().Str().c_str(), name.c_str(), error);
    return false;
}

// ---- one caller ------------------------------------------------------------------------

struct DoorRun {
    int level = 0;
    rusage usage{};
    long long wallMs = 0;
};

// The node's console socket; empty without one.
std::string ConsolePath(const Options& options, int node) {
    if (options.consoleDir.empty()) return "";
    return options.consoleDir + "/node" + std::to_string(node) + ".console";
}

// console_attach as built beside the door, or by its bare name.
std::string AttachTool(const Options& options) {
    const std::string beside = options.door.substr(0, options.door.rfind('/') + 1) + "console_attach";
    return access(beside.c_str(), X_OK) == 0 ? beside : "console_attach";
}

// COM1 wired to the caller's socket, in telnet, translated for a UTF-8
// terminal.
std::string DoorMachine(CallerTerminal terminal) {
    std::string line = "fd:3,3,telnet-negotiated";
    if (terminal == CallerTerminal::Utf8) line += ",utf8";
    return "COM1=3F8,4,16550A,line=" + line;
}

// What every door process gets, however it is started: the door's
// directory, no sysop's terminal, the node's console socket.
void PrepareDoorProcess(const Options& options, int node) {
    if (chdir(options.doorDir.c_str()) != 0) _exit(127);
    setenv("MORVAK_LOCAL_TERMINAL", "off", 1);
    const std::string console = ConsolePath(options, node);
    setenv("MORVAK_CONSOLE", console.empty() ? "off" : ("unix:" + console).c_str(), 1);
    for (const auto& [name, value] : options.shellSettings) setenv(name.c_str(), value.c_str(), 1);
}

pid_t StartDoor(const Options& options, int socket, int node, CallerTerminal terminal) {
    const pid_t child = fork();
    if (child != 0) return child;
    if (socket != 3) {
        dup2(socket, 3);   // the copy does not close on exec
        close(socket);
    } else {
        fcntl(3, F_SETFD, 0);
    }
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    PrepareDoorProcess(options, node);
    setenv("PCEXPRESS", options.hostDir.c_str(), 1);
    setenv("MORVAK_MACHINE", DoorMachine(terminal).c_str(), 1);
    const std::string nodeSwitch = "-N" + std::to_string(node);
    execl(options.door.c_str(), options.door.c_str(), nodeSwitch.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

// Starts the door with `start` (giving its process id), runs `meanwhile`
// while it runs (it returns when the door's end of the call closes, or at
// once), and waits for the door's exit level.
template <typename Start, typename Meanwhile>
DoorRun RunDoor(Start start, Meanwhile meanwhile) {
    DoorRun run;
    const long long started = MonotonicMs();
    const pid_t child = start();
    if (child < 0) {
        run.level = 127;
        return run;
    }
    runningDoor = child;
    if (stopRequested) kill(child, SIGTERM);   // a stop that came before the door existed
    meanwhile();
    int status = 0;
    while (wait4(child, &status, 0, &run.usage) < 0 && errno == EINTR) {
    }
    runningDoor = 0;
    run.wallMs = MonotonicMs() - started;
    run.level = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

long long Milliseconds(const timeval& time) { return static_cast<long long>(time.tv_sec) * 1000 + time.tv_usec / 1000; }

void ReportUsage(const Options& options, int node, const DoorRun& run) {
    if (options.usage) {
        std::printf("node %d: door peak memory %ld KiB, CPU %lld ms user + %lld ms system, %lld ms in all\n", node,
                    run.usage.ru_maxrss, Milliseconds(run.usage.ru_utime), Milliseconds(run.usage.ru_stime),
                    run.wallMs);
    }
    std::fflush(stdout);
}

void ReportCall(const Options& options, int node, const std::string& name, const DoorRun& run,
                const SessionRecord& drop) {
    std::printf("node %d: %s, exit level %d, %u minutes left\n", node, Cp437AsUtf8(name).c_str(), run.level,
                drop.TimeLeft());
    ReportUsage(options, node, run);
}

void TellHowToWatch(const Options& options, int node) {
    if (const std::string console = ConsolePath(options, node); !console.empty()) {
        std::printf("node %d: watch and steer with: %s %s\n", node, AttachTool(options).c_str(), console.c_str());
        std::fflush(stdout);
    }
}

// The existing host: its drop file and configuration for the node, the door
// started with -N<node>, the drop file read back and the call booked.
void ServeOnExistingHost(const Options& options, TelnetCaller& caller, int socket, int node, const std::string& name,
                         CallerTerminal terminal) {
    SessionRecord drop = MakeDropFile(options, name, node);
    const HostConfig config = MakeHostConfig(options);
    const std::string dropName = HostFile(options, "PCEDOOR.DA" + std::to_string(node));
    const std::string configName = HostFile(options, "EXPRESS.CF" + std::to_string(node));
    if (!WriteHostFile(dropName, drop.bytes.data(), drop.bytes.size()) ||
        !WriteHostFile(configName, config.bytes.data(), config.bytes.size())) {
        caller.Send("\r\nThe host could not write its files for the door; call again later.\r\n");
        std::fprintf(stderr, "host_standin: node %d: could not write the drop file or configuration\n", node);
        return;
    }

    TellHowToWatch(options, node);
    const DoorRun run = RunDoor([&] { return StartDoor(options, socket, node, terminal); }, [] {});

    ReadHostFile(dropName, drop.bytes.data(), drop.bytes.size());
    AppendCall(options, drop, node);
    ReportCall(options, node, name, run, drop);
    caller.Send("\r\nBack at the host: the door ended with exit level " + std::to_string(run.level) + ".\r\n");
}

// ---- the hosts that start a door with a text drop file -------------------------------------

constexpr const char* BOARD_NAME = "VEMO Test BBS";
constexpr const char* SYSOP_NAME = "The Sysop";
constexpr const char* CALLER_CITY = "Telnet caller";
// Written where DOOR.SYS has the caller's password, which a door must never
// show or keep; the tests look for it.
constexpr const char* CALLER_PASSWORD = "STANDIN-SECRET";
constexpr long DROP_FILE_BAUD = 38400;

std::string Now(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

// The caller's name split as DORINFO keeps it: first word, then the rest.
std::pair<std::string, std::string> FirstAndLastName(const std::string& name) {
    const auto space = name.find(' ');
    if (space == std::string::npos) return {name, ""};
    const auto rest = name.find_first_not_of(' ', space);
    return {name.substr(0, space), rest == std::string::npos ? "" : name.substr(rest)};
}

struct DropFileCall {
    std::string name;       // as the caller gave it, code page 437
    int node = 1;
    int handle = -1;        // door32: the caller's socket as the door inherits it
    int minutes = 30;
    std::string nodeDir;
};

// DOOR32.SYS: comm type, handle, baud, BBS id, user record, real name,
// alias, security level, minutes left, emulation (1 ANSI), node.
std::vector<std::string> Door32Lines(const DropFileCall& call) {
    return {"2", std::to_string(call.handle), std::to_string(DROP_FILE_BAUD), std::string(BOARD_NAME) + " stand-in",
            "1", call.name, call.name, "10", std::to_string(call.minutes), "1", std::to_string(call.node)};
}

// DOOR.SYS in its 52-line form, one field a line.
std::vector<std::string> DoorSysLines(const DropFileCall& call) {
    const std::string today = Now("%m/%d/%y"), now = Now("%H:%M"), baud = std::to_string(DROP_FILE_BAUD);
    return {"COM1:", baud, "8", std::to_string(call.node), baud, "Y", "N", "Y", "Y",
            call.name, CALLER_CITY, "000 000-0000", "000 000-0000", CALLER_PASSWORD, "10", "1", today,
            std::to_string(call.minutes * 60), std::to_string(call.minutes), "GR", "24", "N", "", "", "12/31/99",
            "1", "Z", "0", "0", "0", "9999",                                // lines 23 to 31
            "01/01/80", call.nodeDir, call.nodeDir, SYSOP_NAME, call.name, "00:00", "Y", "N", "Y", "7", "0",
            today, now, now, "32768", "0", "0", "0", "", "0", "0"};        // lines 32 to 52
}

// DORINFO1.DEF: board, sysop's first and last name, port, line settings,
// reserved, caller's first and last name, city, graphics (1 ANSI), security
// level, minutes left, FOSSIL (-1: none).
std::vector<std::string> DorInfoLines(const DropFileCall& call) {
    const auto [first, last] = FirstAndLastName(call.name);
    return {BOARD_NAME, "The", "Sysop", "COM1", std::to_string(DROP_FILE_BAUD) + " BAUD,N,8,1", "0",
            first, last, CALLER_CITY, "1", "10", std::to_string(call.minutes), "-1"};
}

struct DropFileKind {
    Launch launch;
    const char* fileName;
    std::vector<std::string> (*lines)(const DropFileCall&);
};

constexpr DropFileKind DROP_FILE_KINDS[] = {
    {Launch::Door32, "door32.sys", Door32Lines},   // lower case, as hosts on Linux write it
    {Launch::DoorSys, "DOOR.SYS", DoorSysLines},
    {Launch::DorInfo, "DORINFO1.DEF", DorInfoLines},
};

const DropFileKind& DropFileKindOf(Launch launch) {
    for (const DropFileKind& kind : DROP_FILE_KINDS)
        if (kind.launch == launch) return kind;
    return DROP_FILE_KINDS[0];
}

// The node's folder, made when it is missing; empty when it cannot be.
std::string NodeFolder(const Options& options, int node) {
    const std::string folder = HostFile(options, "node" + std::to_string(node));
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return "";
    return folder;
}

// The line the door takes from the drop file, for a UTF-8 caller's
// MORVAK_MACHINE with utf8 added (the door's translation is a setting of
// its line; a host cannot ask for it in a drop file).
std::string Utf8DoorMachine(Launch launch, int handle) {
    const std::string line = launch == Launch::Door32
                                 ? "fd:" + std::to_string(handle) + "," + std::to_string(handle) + ",telnet-negotiated"
                                 : "fd:0,1";
    return "COM1=3F8,4,16550A,line=" + line + ",keep-open,utf8";
}

// door32: the caller's socket stays open across exec under `handle`;
// doorsys and dorinfo: `doorEnd` becomes the door's standard input and
// output. Either way nothing else of this program's reaches the door.
pid_t StartDropFileDoor(const Options& options, const DropFileCall& call, int doorEnd, const std::string& dropPath,
                        CallerTerminal terminal) {
    const pid_t child = fork();
    if (child != 0) return child;
    const int null = open("/dev/null", O_RDWR);
    if (options.launch == Launch::Door32) {
        fcntl(call.handle, F_SETFD, 0);
        dup2(null, 0);
        dup2(null, 1);
    } else {
        dup2(doorEnd, 0);
        dup2(doorEnd, 1);
    }
    PrepareDoorProcess(options, call.node);
    unsetenv("PCEXPRESS");
    if (terminal == CallerTerminal::Utf8) setenv("MORVAK_MACHINE", Utf8DoorMachine(options.launch, call.handle).c_str(), 1);
    else unsetenv("MORVAK_MACHINE");
    // DORINFO1.DEF names no node: the host gives it on the command line.
    const std::string nodeSwitch = "-N" + std::to_string(call.node);
    if (options.launch == Launch::DorInfo)
        execl(options.door.c_str(), options.door.c_str(), "--drop-file", dropPath.c_str(), nodeSwitch.c_str(),
              static_cast<char*>(nullptr));
    else
        execl(options.door.c_str(), options.door.c_str(), "--drop-file", dropPath.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

// A host of a text drop file: the file in the node's folder, the door
// started as that host starts it; the host keeps no caller log and reads
// nothing back, and the call goes on with the host afterwards.
void ServeWithDropFile(const Options& options, TelnetCaller& caller, int socket, int node, const std::string& name,
                       CallerTerminal terminal) {
    DropFileCall call;
    call.name = name;
    call.node = node;
    call.minutes = options.timeLeft;
    // The door finds the socket under its own number, 3 or above (0 to 2 are
    // the door's standard files).
    call.handle = socket >= 3 ? socket : fcntl(socket, F_DUPFD_CLOEXEC, 3);
    call.nodeDir = NodeFolder(options, node);
    const DropFileKind& kind = DropFileKindOf(options.launch);
    const std::string dropPath = call.nodeDir + "/" + kind.fileName;
    std::string text;
    for (const std::string& line : kind.lines(call)) text += line + "\r\n";
    int pair[2] = {-1, -1};
    const bool relayed = options.launch != Launch::Door32;
    if (call.nodeDir.empty() || call.handle < 0 ||
        !WriteHostFile(dropPath, reinterpret_cast<const uint8_t*>(text.data()), text.size()) ||
        (relayed && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)) {
        caller.Send("\r\nThe host could not write its files for the door; call again later.\r\n");
        std::fprintf(stderr, "host_standin: node %d: could not write %s\n", node, dropPath.c_str());
        return;
    }

    TellHowToWatch(options, node);
    const DoorRun run = RunDoor(
        [&] {
            const pid_t door = StartDropFileDoor(options, call, pair[1], dropPath, terminal);
            if (relayed) close(pair[1]);
            return door;
        },
        [&] {
            if (relayed) caller.Relay(pair[0]);
        });
    if (relayed) close(pair[0]);
    if (call.handle != socket) close(call.handle);

    std::printf("node %d: %s, exit level %d, %s launch\n", node, Cp437AsUtf8(name).c_str(), run.level,
                NameOf(options.launch));
    ReportUsage(options, node, run);
    caller.Send("\r\nBack at the host: the door ended with exit level " + std::to_string(run.level) + ".\r\n");
}

void ServeCaller(const Options& options, int socket) {
    TelnetCaller caller(socket);
    caller.Send("\r\nVEMO Test BBS - a stand-in host for door tests\r\n");
    const CallerTerminal terminal = ProbeTerminal(caller, options.probeMs);
    std::string name = options.name;
    if (name.empty()) {
        caller.Send("What is your name? ");
        // A UTF-8 character takes up to four bytes before it is decoded.
        const std::size_t limit = terminal == CallerTerminal::Utf8 ? NAME_LENGTH * 4 : NAME_LENGTH;
        if (!caller.ReadLine(name, limit, NAME_WAIT_MS, terminal == CallerTerminal::Utf8)) return;
        name = NameInCodePage(name, terminal);
    }
    caller.SettleNegotiation();
    dos::Handle lock = dos::NO_HANDLE;
    const int claimed = ClaimNode(options, lock);
    if (claimed < 0) {
        caller.Send("\r\nEvery node is busy; call again later.\r\n");
        return;
    }
    // The hosts of text drop files number their nodes from 1.
    const int node = options.launch == Launch::Existing ? claimed : claimed + 1;
    const std::string shownName = terminal == CallerTerminal::Utf8 ? Cp437AsUtf8(name) : name;
    caller.Send("\r\nHello " + shownName + ", you are on node " + std::to_string(node) + ".\r\n");
    if (options.launch == Launch::Existing) ServeOnExistingHost(options, caller, socket, node, name, terminal);
    else ServeWithDropFile(options, caller, socket, node, name, terminal);
    dos::Close(lock);
}

int Listen(const Options& options) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(options.port));
    if (inet_pton(AF_INET, options.address.c_str(), &address.sin_addr) != 1 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 64) != 0) {
        std::perror("host_standin: listen");
        std::exit(1);
    }
    return listener;
}

int BoundPort(int listener) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// ---- the callers' processes ------------------------------------------------------------

class CallerProcesses {
public:
    void Add(pid_t pid) { running_.push_back(pid); }
    bool Empty() const { return running_.empty(); }

    void Reap(bool wait) {
        for (;;) {
            const pid_t done = waitpid(-1, nullptr, wait && !running_.empty() ? 0 : WNOHANG);
            if (done <= 0) return;
            std::erase(running_, done);
            wait = false;
        }
    }

    // Asks every caller's process to end its door, waits for them, and kills
    // what is still there after the grace time.
    void StopAll() {
        for (pid_t pid : running_) kill(pid, SIGTERM);
        const long long deadline = MonotonicMs() + STOP_GRACE_MS;
        while (!running_.empty() && MonotonicMs() < deadline) {
            Reap(false);
            usleep(20'000);
        }
        for (pid_t pid : running_) kill(pid, SIGKILL);
        while (!running_.empty() && waitpid(-1, nullptr, 0) > 0) Reap(false);
    }

private:
    std::vector<pid_t> running_;
};

void ServeInChild(const Options& options, int listener, int caller, CallerProcesses& callers) {
    const int noDelay = 1;
    setsockopt(caller, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    const pid_t child = fork();
    if (child == 0) {
        close(listener);
        ServeCaller(options, caller);
        shutdown(caller, SHUT_RDWR);
        close(caller);
        _exit(0);
    }
    if (child > 0) callers.Add(child);
    close(caller);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    ClaimHostDirectory(options);
    signal(SIGPIPE, SIG_IGN);
    InstallStopHandlers();
    const int listener = Listen(options);
    std::printf("host_standin: host %s, door %s, telnet to %s port %d\n", options.hostDir.c_str(),
                options.door.c_str(), options.address.c_str(), BoundPort(listener));
    std::fflush(stdout);
    CallerProcesses callers;
    long served = 0;
    while (!stopRequested) {
        callers.Reap(false);
        if (options.calls >= 0 && served >= options.calls) {
            if (callers.Empty()) break;
            callers.Reap(true);
            continue;
        }
        pollfd fd{listener, POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0) continue;
        const int caller = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (caller < 0) continue;
        ++served;
        ServeInChild(options, listener, caller, callers);
    }
    close(listener);
    if (stopRequested) {
        callers.StopAll();
        std::printf("host_standin: stopped\n");
    }
    return 0;
}
