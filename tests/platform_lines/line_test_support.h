// The door's side of the line tests: moving bytes through a LineBackend the
// way a driver would (offer, take what is there, yield when nothing moved),
// timing, and the helper process that plays the peer on a pty.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/idle.h"
#include "platform/lines/line_backend.h"
#include "platform/pc/clock.h"
#include "tests/platform_lines/line_peer_actions.h"

namespace line_test {

inline double NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The BIOS tick slowed to 5.5 s for one scope (the clock at a hundredth of
// real speed). A test that a wait ends on an event, not at the tick that
// ends every wait anyway, then needs no bound that a loaded machine can
// reach: only a wait that missed its event lasts seconds.
class SlowTicks {
public:
    SlowTicks() {
        setenv("MORVAK_CLOCK", "2026-03-02 10:00:00*0.01", 1);
        platform::ResetClock();
    }
    ~SlowTicks() {
        unsetenv("MORVAK_CLOCK");
        platform::ResetClock();
    }
    SlowTicks(const SlowTicks&) = delete;
    SlowTicks& operator=(const SlowTicks&) = delete;

    static double TickMs() { return static_cast<double>(platform::TickIntervalMicroseconds()) / 1000.0; }
};

// Sends `out` and collects up to `expected` received bytes at once, yielding
// whenever a pass moved nothing; stops at `timeoutMs`.
inline std::vector<uint8_t> Exchange(platform::LineBackend& line, const std::vector<uint8_t>& out,
                                     std::size_t expected, double timeoutMs = 20000) {
    std::vector<uint8_t> received;
    std::size_t sent = 0;
    uint8_t chunk[8192];
    const double deadline = NowMs() + timeoutMs;
    while ((sent < out.size() || received.size() < expected) && NowMs() < deadline) {
        bool moved = false;
        if (sent < out.size()) {
            const std::size_t put = line.Send(out.data() + sent, std::min<std::size_t>(4096, out.size() - sent));
            sent += put;
            moved = put > 0;
        }
        if (received.size() < expected) {
            const std::size_t got = line.Receive(chunk, std::min(sizeof chunk, expected - received.size()));
            received.insert(received.end(), chunk, chunk + got);
            moved = moved || got > 0;
        }
        if (!moved) {
            platform::YieldTimeSlice();
        }
    }
    return received;
}

// Yields until `condition` holds or `timeoutMs` pass; true when it held.
template <typename Condition>
bool YieldUntil(Condition condition, double timeoutMs = 5000) {
    const double deadline = NowMs() + timeoutMs;
    while (!condition()) {
        if (NowMs() > deadline) return false;
        platform::YieldTimeSlice();
    }
    return true;
}

// Sends everything and waits until the line's own queue has gone out.
inline void SendAll(platform::LineBackend& line, const std::vector<uint8_t>& out, double timeoutMs = 20000) {
    Exchange(line, out, 0, timeoutMs);
    YieldUntil([&] { return !line.WantsWritable(); }, timeoutMs);
}

// A helper program from the build directory with its standard output piped.
class PeerProcess {
public:
    explicit PeerProcess(const std::vector<std::string>& arguments) {
        int output[2];
        if (::pipe(output) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(output[1], 1);
            ::close(output[0]);
            ::close(output[1]);
            const std::string program = std::string(MORVAK_BIN_DIR) + "/line_peer";
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(output[1]);
        output_ = ::fdopen(output[0], "r");
    }
    ~PeerProcess() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        if (output_ != nullptr) std::fclose(output_);
    }
    // A line of its output ("" at the end), waiting for it.
    std::string ReadLine() {
        char text[256];
        if (output_ == nullptr || std::fgets(text, sizeof text, output_) == nullptr) return "";
        std::string line = text;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
    }
    int Wait() {
        int status = 0;
        if (pid_ > 0 && !waited_) {
            ::waitpid(pid_, &status, 0);
            waited_ = true;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    FILE* output_ = nullptr;
    bool waited_ = false;
};

inline std::string HashText(const std::vector<uint8_t>& bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%zu %016llx", bytes.size(),
                  static_cast<unsigned long long>(Hash(bytes.data(), bytes.size())));
    return text;
}

}  // namespace line_test
