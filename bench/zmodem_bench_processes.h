// The Z-modem benchmark's programs and files: a workspace with the file to
// send and a directory for the receiver, the senders and receivers started
// on given descriptors, and their end awaited with a deadline (a transfer
// that hangs becomes a failed run, not a benchmark that never ends), with
// the processor time each one used.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace zbench {

// A whole number from the environment, `fallback` when unset; anything
// else than a number from `minimum` to `maximum` stops the program with a
// reason (a misspelt setting must not quietly measure something else).
inline long EnvNumber(const char* name, long fallback, long minimum, long maximum = LONG_MAX) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return fallback;
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(value, &end, 10);
    if (errno != 0 || *end != '\0' || number < minimum || number > maximum) {
        std::fprintf(stderr, "%s=%s: wants a whole number from %ld to %ld\n", name, value, minimum, maximum);
        std::exit(2);
    }
    return number;
}

// The build directory: this program lives in BUILD/bench/.
inline std::string BuildDir() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string self(path, length > 0 ? static_cast<std::size_t>(length) : 0);
    self = self.substr(0, self.rfind('/'));
    return self.substr(0, self.rfind('/'));
}

inline std::string Sha256(const std::string& path) {
    FILE* pipe = popen(("sha256sum '" + path + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return {};
    char line[128] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    return got ? std::string(line).substr(0, 64) : std::string();
}

// A temporary directory with DATA.BIN (random bytes from a fixed seed, or
// repeated English text) and got/, where the receiver writes.
struct Workspace {
    std::string dir, source, received, sourceSha;
    Workspace(std::size_t bytes, bool random) {
        char pattern[] = "/tmp/zbXXXXXX";
        dir = mkdtemp(pattern);
        source = dir + "/DATA.BIN";
        received = dir + "/got";
        mkdir(received.c_str(), 0755);
        std::mt19937_64 generator(42);
        std::vector<char> data(bytes);
        const char* text = "The quick brown fox jumps over the lazy dog. ";
        for (std::size_t i = 0; i < bytes; ++i)
            data[i] = random ? static_cast<char>(generator()) : text[i % 45];
        std::ofstream(source, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        sourceSha = Sha256(source);
    }
    ~Workspace() { (void)std::system(("rm -rf '" + dir + "'").c_str()); }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    void ClearReceived() const { (void)std::system(("rm -f '" + received + "'/*").c_str()); }
    // rz keeps the sender's name or lowers its case, depending on the sender.
    bool ReceivedIntact() const {
        return Sha256(received + "/DATA.BIN") == sourceSha || Sha256(received + "/data.bin") == sourceSha;
    }
};

// What a child is given: `line` becomes descriptor 3, and also standard
// input and output when `onStdio` (sz and rz talk there); otherwise
// standard input reads /dev/null. Standard error is discarded.
struct Launch {
    std::vector<std::string> argv;
    std::string cwd;
    int line = -1;
    bool onStdio = false;
    std::vector<std::string> environment;   // added to this process's
};

// Everything the child needs is built before fork(): the benchmark has
// relay threads running, so the child may only call what is safe after a
// fork in a threaded process until it execs.
inline pid_t Spawn(const Launch& launch) {
    std::vector<char*> args, env;
    for (const std::string& word : launch.argv) args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);
    for (char** inherited = environ; *inherited != nullptr; ++inherited) env.push_back(*inherited);
    for (const std::string& setting : launch.environment) env.push_back(const_cast<char*>(setting.c_str()));
    env.push_back(nullptr);
    const pid_t child = fork();
    if (child != 0) return child;
    if (launch.line >= 0) dup2(launch.line, 3);
    const int null = open("/dev/null", O_RDWR);   // after the line took 3
    dup2(launch.onStdio ? 3 : null, 0);
    dup2(launch.onStdio ? 3 : null, 1);
    dup2(null, 2);
    for (int fd = 4; fd < 1024; ++fd) close(fd);
    if (chdir(launch.cwd.c_str()) != 0) _exit(127);
    execvpe(args[0], args.data(), env.data());
    _exit(127);
}

struct Finished {
    bool exitedZero = false;
    double cpuSeconds = 0;   // user and system time of the process
};

// Waits for `pid` in the kernel (on its pidfd) until `deadline`; a child
// still running then is killed and counts as failed.
inline Finished Wait(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    bool late = false;
    if (handle >= 0) {
        pollfd ready{handle, POLLIN, 0};
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) { late = true; break; }
            const int got = poll(&ready, 1, static_cast<int>(left.count()));
            if (got > 0) break;
            if (got < 0 && errno != EINTR) break;
        }
        close(handle);
    }
    if (late) kill(pid, SIGKILL);
    Finished finished;
    rusage usage{};
    int status = 0;
    if (wait4(pid, &status, 0, &usage) == pid) finished.exitedZero = !late && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    finished.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return finished;
}

}  // namespace zbench
