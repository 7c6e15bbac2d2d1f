#include "tools/host_standin/caller_processes.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "tools/host_standin/monotonic_clock.h"

namespace standin {

namespace {

constexpr int STOP_GRACE_MS = 10'000;          // doors asked to end get this long

}  // namespace

void CallerProcesses::Reap(bool wait) {
    for (;;) {
        const pid_t done = waitpid(-1, nullptr, wait && !running_.empty() ? 0 : WNOHANG);
        if (done <= 0) return;
        std::erase(running_, done);
        wait = false;
    }
}

void CallerProcesses::StopAll() {
    for (pid_t pid : running_) kill(pid, SIGTERM);
    const long long deadline = MonotonicMs() + STOP_GRACE_MS;
    while (!running_.empty() && MonotonicMs() < deadline) {
        Reap(false);
        usleep(20'000);
    }
    for (pid_t pid : running_) kill(pid, SIGKILL);
    while (!running_.empty() && waitpid(-1, nullptr, 0) > 0) Reap(false);
}

}  // namespace standin
