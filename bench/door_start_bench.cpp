// The door as a host starts it: the real vemo_rx is executed with COM1 on one
// end of a socket pair (the caller's end stays here), on a host directory
// made from the sample BBS with a remote drop file for node 0.
//
//   BM_StartToScreen  process start (just before fork) to the last byte of
//                     the screen reaching the caller; counters: the door's
//                     peak memory (ru_maxrss) and the key-to-exit time.
//   BM_WaitingCpu     CPU the door uses while it waits for a key, over real
//                     time (/proc/PID/schedstat, nanoseconds). 60 s unless
//                     MORVAK_BENCH_WAIT_SECONDS says otherwise.
//   BM_WaitingCpuTwoViewers  the same with two sysop viewers attached to
//                     the door's console socket.
//
// The door binary is looked for beside this program and one folder up.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/session/session_record.h"

namespace {

namespace fs = std::filesystem;

constexpr int QUIET_MS = 30;          // after the last row's position, this much quiet ends the screen
constexpr int GIVE_UP_MS = 10'000;
constexpr const char* LAST_PLACEMENT = "\x1b[20;16H";   // where the door's last text goes

double NowSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

fs::path SourceRoot() { return fs::path(__FILE__).parent_path().parent_path(); }

fs::path DoorBinary() {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return {};
    const fs::path here = fs::path(std::string(self, static_cast<std::size_t>(length))).parent_path();
    for (const fs::path& candidate : {here / "vemo_rx", here.parent_path() / "vemo_rx"}) {
        if (fs::exists(candidate)) return candidate;
    }
    return {};
}

// A host directory of the sample BBS whose node 0 has a caller on COM1.
class BenchHost {
public:
    BenchHost() {
        char pattern[] = "/tmp/door_start_bench.XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        dir_ = pattern;
        const fs::path samples = SourceRoot() / "samples" / "host";
        for (const char* name : {"LASTCALL.DAT", "CONFER.CFG", "EXPRESS.CF0", "PCEDOOR.DA0"}) {
            fs::copy_file(samples / name, dir_ / name);
        }
        SessionRecord drop;
        std::ifstream(dir_ / "PCEDOOR.DA0", std::ios::binary)
            .read(reinterpret_cast<char*>(drop.bytes.data()), static_cast<std::streamsize>(drop.bytes.size()));
        drop.SetByte(drop_file::LOCAL_FLAG, 0);
        drop.SetByte(drop_file::COM_PORT, 1);
        drop.SetByte(drop_file::PORT_DRIVER, 0);
        std::ofstream(dir_ / "PCEDOOR.DA0", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(drop.bytes.data()), static_cast<std::streamsize>(drop.bytes.size()));
    }
    ~BenchHost() {
        std::error_code ignored;
        if (!dir_.empty()) fs::remove_all(dir_, ignored);
    }
    const fs::path& Dir() const { return dir_; }

private:
    fs::path dir_;
};

struct DoorProcess {
    pid_t pid = -1;
    int caller = -1;
    double started = 0;
};

// `console`: the MORVAK_CONSOLE setting; empty leaves it unset.
DoorProcess StartDoor(const fs::path& door, const BenchHost& host, const std::string& console = "") {
    int ends[2];
    DoorProcess process;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return process;
    process.started = NowSeconds();
    process.pid = fork();
    if (process.pid == 0) {
        dup2(ends[1], 3);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        if (chdir((SourceRoot() / "samples" / "door").c_str()) != 0) _exit(127);
        setenv("PCEXPRESS", host.Dir().c_str(), 1);
        setenv("MORVAK_MACHINE", "COM1=3F8,4,16550A,line=fd:3,3", 1);
        setenv("MORVAK_LOCAL_TERMINAL", "off", 1);
        if (!console.empty()) setenv("MORVAK_CONSOLE", console.c_str(), 1);
        unsetenv("MORVAK_CLOCK");
        execl(door.c_str(), door.c_str(), "-N0", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ends[1]);
    process.caller = ends[0];
    return process;
}

struct ScreenTimes {
    double firstByte = 0;
    double lastByte = 0;    // 0: the door never drew the screen
};

// Reads the screen; when its first and last bytes arrived.
ScreenTimes ReadScreen(const DoorProcess& door) {
    std::string received;
    ScreenTimes times;
    bool lastPlacementSeen = false;
    const double giveUp = NowSeconds() + GIVE_UP_MS / 1000.0;
    while (NowSeconds() < giveUp) {
        pollfd ready{door.caller, POLLIN, 0};
        if (poll(&ready, 1, lastPlacementSeen ? QUIET_MS : 100) == 0) {
            if (lastPlacementSeen) return times;
            continue;
        }
        char buffer[8192];
        const ssize_t got = read(door.caller, buffer, sizeof buffer);
        if (got <= 0) return {};
        times.lastByte = NowSeconds();
        if (times.firstByte == 0) times.firstByte = times.lastByte;
        received.append(buffer, static_cast<std::size_t>(got));
        lastPlacementSeen = lastPlacementSeen || received.find(LAST_PLACEMENT) != std::string::npos;
    }
    return {};
}

// Presses a key and waits for the door to end; its resource use.
rusage EndDoor(DoorProcess& door, double& keyToExit) {
    const double pressed = NowSeconds();
    write(door.caller, "x", 1);
    char buffer[4096];
    while (read(door.caller, buffer, sizeof buffer) > 0) {
    }
    rusage usage{};
    int status = 0;
    wait4(door.pid, &status, 0, &usage);
    keyToExit = NowSeconds() - pressed;
    close(door.caller);
    return usage;
}

// Nanoseconds the process has run on a processor.
long long RunTimeNs(pid_t pid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = -1;
    schedstat >> ns;
    return ns;
}

void BM_StartToScreen(benchmark::State& state) {
    const fs::path door = DoorBinary();
    if (door.empty()) {
        state.SkipWithError("vemo_rx not found beside the benchmark");
        return;
    }
    BenchHost host;
    long peakKiB = 0;
    double slowestExit = 0, firstByteSum = 0;
    for (auto _ : state) {
        DoorProcess process = StartDoor(door, host);
        const ScreenTimes screen = ReadScreen(process);
        double keyToExit = 0;
        const rusage usage = EndDoor(process, keyToExit);
        if (screen.lastByte == 0) {
            state.SkipWithError("the door drew no screen");
            return;
        }
        state.SetIterationTime(screen.lastByte - process.started);
        firstByteSum += screen.firstByte - process.started;
        peakKiB = std::max(peakKiB, usage.ru_maxrss);
        slowestExit = std::max(slowestExit, keyToExit);
    }
    state.counters["first_byte_ms"] = firstByteSum * 1000 / static_cast<double>(state.iterations());
    state.counters["peak_rss_KiB"] = static_cast<double>(peakKiB);
    state.counters["slowest_key_to_exit_ms"] = slowestExit * 1000;
}
BENCHMARK(BM_StartToScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

// A viewer on the console socket at `path` (the door makes it at start).
int AttachViewer(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    for (int attempt = 0; attempt < 500; ++attempt) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
        close(fd);
        usleep(10'000);
    }
    return -1;
}

void WaitingCpu(benchmark::State& state, int viewers) {
    const fs::path door = DoorBinary();
    if (door.empty()) {
        state.SkipWithError("vemo_rx not found beside the benchmark");
        return;
    }
    const char* setting = std::getenv("MORVAK_BENCH_WAIT_SECONDS");
    const double waitSeconds = setting != nullptr ? std::atof(setting) : 60.0;
    BenchHost host;
    const fs::path console = host.Dir() / "bench.console";
    for (auto _ : state) {
        DoorProcess process = StartDoor(door, host, viewers > 0 ? "unix:" + console.string() : "");
        std::vector<int> attached;
        for (int i = 0; i < viewers; ++i) attached.push_back(AttachViewer(console));
        if (ReadScreen(process).lastByte == 0 ||
            std::count(attached.begin(), attached.end(), -1) > 0) {
            state.SkipWithError("the door drew no screen or took no viewer");
            return;
        }
        const double from = NowSeconds();
        const long long cpuFrom = RunTimeNs(process.pid);
        usleep(static_cast<useconds_t>(waitSeconds * 1e6));
        const long long cpuTo = RunTimeNs(process.pid);
        const double realSeconds = NowSeconds() - from;
        double keyToExit = 0;
        const rusage usage = EndDoor(process, keyToExit);
        for (int fd : attached) close(fd);
        state.counters["cpu_percent_of_one_core"] = 100.0 * static_cast<double>(cpuTo - cpuFrom) / 1e9 / realSeconds;
        state.counters["waited_s"] = realSeconds;
        state.counters["peak_rss_KiB"] = static_cast<double>(usage.ru_maxrss);
    }
}
void BM_WaitingCpu(benchmark::State& state) { WaitingCpu(state, 0); }
void BM_WaitingCpuTwoViewers(benchmark::State& state) { WaitingCpu(state, 2); }
BENCHMARK(BM_WaitingCpu)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WaitingCpuTwoViewers)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
