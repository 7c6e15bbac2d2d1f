// caller_capture: plays a remote caller for one run of the door and writes
// every byte the caller receives to standard output.
//
// The door is started as a host would start it, with COM1 of its emulated PC
// wired to one end of a socket pair (MORVAK_MACHINE, unless already set);
// this program holds the caller's end, reads everything the door sends, types
// one key once the screen has been quiet for a moment, and ends with the
// door's exit level. The drop file must make the run remote (LocalFlag 0,
// ComPort 1) and a host configuration must be there.
//
//   cd DOORDIR && PCEXPRESS=HOSTDIR caller_capture [--door PATH] [--give-up SECONDS] [DOOR SWITCHES] > screen.ans
//
// A door that sends nothing for 30 s (--give-up) is taken as stuck - a
// local-mode drop file, say, where the door waits for a local key: it is
// asked to end (SIGTERM, SIGKILL 5 s later), what it sent is still written,
// and the exit status is 124 with a line on standard error. Otherwise the
// exit status is the door's exit level.
#include <getopt.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/tool_options.h"

namespace {

constexpr int QUIET_MS = 300;        // the screen counts as drawn after this long without a byte
constexpr int DEFAULT_GIVE_UP_SECONDS = 30;
constexpr int STEP_MS = 50;
constexpr int KILL_AFTER_MS = 5000;
constexpr int GAVE_UP_STATUS = 124;

constexpr const char* USAGE =
    "usage: caller_capture [--door PATH] [--give-up SECONDS] [DOOR SWITCHES] > screen.ans\n";

void Help() {
    std::fputs(USAGE, stdout);
    std::fputs("Runs the door (default: vemo_rx beside this program) as a remote caller's host\n"
               "would, with COM1 on a socket pair, types one key once the screen is quiet and\n"
               "writes every byte the caller received to standard output. Run it in the door's\n"
               "directory with PCEXPRESS naming the host directory; DOOR SWITCHES go to the door.\n"
               "  --give-up SECONDS  stop a door that sends nothing for this long (default 30)\n"
               "Exit status: the door's exit level; 124 when it was given up on.\n",
               stdout);
}

std::string DoorBesideThisProgram() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "vemo_rx";
    std::string self(path, static_cast<std::size_t>(length));
    return self.substr(0, self.rfind('/') + 1) + "vemo_rx";
}

pid_t StartDoor(const std::string& door, const std::vector<std::string>& switches, int line) {
    const pid_t child = fork();
    if (child != 0) return child;
    dup2(line, 3);
    if (line != 3) close(line);
    setenv("MORVAK_MACHINE", "COM1=3F8,4,16550A,line=fd:3,3", 0);
    setenv("MORVAK_LOCAL_TERMINAL", "off", 0);
    std::vector<char*> argv{const_cast<char*>(door.c_str())};
    for (const std::string& word : switches) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(door.c_str(), argv.data());
    std::perror("caller_capture: cannot start the door");
    _exit(127);
}

// Reads until the door closes its end (true) or has been quiet for
// `giveUpMs` (false); types one key after the first quiet stretch.
bool Converse(int caller, int giveUpMs, std::string& received) {
    bool keyTyped = false;
    int quietFor = 0;
    while (quietFor < giveUpMs) {
        pollfd ready{caller, POLLIN, 0};
        const int step = STEP_MS;
        if (poll(&ready, 1, step) > 0) {
            char buffer[8192];
            const ssize_t got = read(caller, buffer, sizeof buffer);
            if (got <= 0) return true;
            received.append(buffer, static_cast<std::size_t>(got));
            quietFor = 0;
            continue;
        }
        quietFor += step;
        if (!keyTyped && !received.empty() && quietFor >= QUIET_MS) {
            keyTyped = write(caller, " ", 1) == 1;
        }
    }
    return false;
}

// Asks a door that was given up on to end, and makes sure it does.
int StopDoor(pid_t child) {
    kill(child, SIGTERM);
    int status = 0;
    for (int waited = 0; waitpid(child, &status, WNOHANG) == 0; waited += STEP_MS) {
        if (waited == KILL_AFTER_MS) kill(child, SIGKILL);
        poll(nullptr, 0, STEP_MS);
    }
    return status;
}

bool ParseSeconds(const char* text, int& seconds) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 3600) return false;
    seconds = static_cast<int>(value);
    return true;
}

// The door's switches (-N1, /Q, -?) and its own long options (--drop-file
// PATH) mix freely with this program's options, and getopt must hand every
// one of them back whole. So the words are taken in order, and every
// printable character but getopt's own (- : ; ?) is a short option with an
// optional value: -N1 comes back as N with "1", and is rebuilt as it was.
std::string DoorSwitchLetters() {
    std::string letters = "-:";
    for (char c = '!'; c <= '~'; ++c) {
        if (c == '-' || c == ':' || c == ';' || c == '?') continue;
        letters += c;
        letters += "::";
    }
    return letters;
}

constexpr int DOOR_OPTION = 0x100;     // codes above any character
constexpr int GIVE_UP_OPTION = 0x101;
constexpr int HELP_OPTION = 0x102;
constexpr int DOOR_WORD = 1;           // getopt's code for a word that is no option

constexpr option LONG_OPTIONS[] = {
    {"door", required_argument, nullptr, DOOR_OPTION},
    {"give-up", required_argument, nullptr, GIVE_UP_OPTION},
    {"help", no_argument, nullptr, HELP_OPTION},
    {nullptr, 0, nullptr, 0},
};

struct CommandLine {
    std::string door = DoorBesideThisProgram();
    std::vector<std::string> switches;
    int giveUpSeconds = DEFAULT_GIVE_UP_SECONDS;
};

int GiveUpProblem() {
    std::fprintf(stderr, "caller_capture: --give-up wants seconds from 1 to 3600\n%s", USAGE);
    return 2;
}

// -1 when the command line is read into `line`, else the exit status.
int ReadCommandLine(int argc, char** argv, CommandLine& line) {
    const std::string letters = DoorSwitchLetters();
    for (;;) {
        const int word = optind;
        const int code = getopt_long(argc, argv, letters.c_str(), LONG_OPTIONS, nullptr);
        switch (code) {
            case -1:
                // After "--" the rest is the door's, as it stands.
                for (int i = optind; i < argc; ++i) line.switches.emplace_back(argv[i]);
                return -1;
            case HELP_OPTION: Help(); return 0;
            case DOOR_OPTION: line.door = optarg; break;
            case GIVE_UP_OPTION:
                if (!ParseSeconds(optarg, line.giveUpSeconds)) return GiveUpProblem();
                break;
            case DOOR_WORD: line.switches.emplace_back(optarg); break;
            case ':':
                if (optopt == GIVE_UP_OPTION) return GiveUpProblem();
                tool_options::Complain("caller_capture", code, argv[word]);
                std::fputs(USAGE, stderr);
                return 2;
            case '?':
                // The door's help switch, and the door's own long options.
                if (optopt == '?') {
                    line.switches.emplace_back("-?");
                    break;
                }
                if (tool_options::UnknownLongOption(argv[word])) {
                    line.switches.emplace_back(argv[word]);
                    break;
                }
                tool_options::Complain("caller_capture", code, argv[word]);
                std::fputs(USAGE, stderr);
                return 2;
            default:
                line.switches.push_back(std::string("-") + static_cast<char>(code) + (optarg ? optarg : ""));
                break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line;
    if (const int status = ReadCommandLine(argc, argv, line); status != -1) return status;
    const std::string& door = line.door;
    const int giveUpSeconds = line.giveUpSeconds;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        std::perror("caller_capture: socketpair");
        return 1;
    }
    const pid_t child = StartDoor(door, line.switches, pair[1]);
    close(pair[1]);
    std::string received;
    const bool ended = Converse(pair[0], giveUpSeconds * 1000, received);
    int status = 0;
    if (ended) {
        close(pair[0]);
        waitpid(child, &status, 0);
    } else {
        std::fprintf(stderr, "caller_capture: the door sent nothing for %d s; gave up on it\n", giveUpSeconds);
        status = StopDoor(child);
        close(pair[0]);
    }
    std::fwrite(received.data(), 1, received.size(), stdout);
    if (!ended) return GAVE_UP_STATUS;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
