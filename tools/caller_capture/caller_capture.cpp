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
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
    std::string door = DoorBesideThisProgram();
    std::vector<std::string> switches;
    int giveUpSeconds = DEFAULT_GIVE_UP_SECONDS;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            Help();
            return 0;
        }
        if (std::strcmp(argv[i], "--door") == 0 && i + 1 < argc) {
            door = argv[++i];
        } else if (std::strcmp(argv[i], "--give-up") == 0) {
            if (i + 1 >= argc || !ParseSeconds(argv[++i], giveUpSeconds)) {
                std::fprintf(stderr, "caller_capture: --give-up wants seconds from 1 to 3600\n%s", USAGE);
                return 2;
            }
        } else {
            switches.emplace_back(argv[i]);
        }
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        std::perror("caller_capture: socketpair");
        return 1;
    }
    const pid_t child = StartDoor(door, switches, pair[1]);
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
