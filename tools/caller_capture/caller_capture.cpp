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
//   cd DOORDIR && PCEXPRESS=HOSTDIR caller_capture [--door PATH] [DOOR SWITCHES] > screen.ans
#include <limits.h>
#include <poll.h>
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
constexpr int GIVE_UP_MS = 30000;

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

// Reads until the door closes its end; types one key after the first quiet
// stretch.
std::string Converse(int caller) {
    std::string received;
    bool keyTyped = false;
    int quietFor = 0;
    for (int waited = 0; waited < GIVE_UP_MS;) {
        pollfd ready{caller, POLLIN, 0};
        const int step = 50;
        if (poll(&ready, 1, step) > 0) {
            char buffer[8192];
            const ssize_t got = read(caller, buffer, sizeof buffer);
            if (got <= 0) break;
            received.append(buffer, static_cast<std::size_t>(got));
            quietFor = 0;
            continue;
        }
        waited += step;
        quietFor += step;
        if (!keyTyped && !received.empty() && quietFor >= QUIET_MS) {
            keyTyped = write(caller, " ", 1) == 1;
        }
    }
    return received;
}

}  // namespace

int main(int argc, char** argv) {
    std::string door = DoorBesideThisProgram();
    std::vector<std::string> switches;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--door") == 0 && i + 1 < argc) {
            door = argv[++i];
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
    const std::string received = Converse(pair[0]);
    close(pair[0]);
    int status = 0;
    waitpid(child, &status, 0);
    std::fwrite(received.data(), 1, received.size(), stdout);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
