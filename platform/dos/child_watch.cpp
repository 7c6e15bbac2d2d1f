#include "platform/dos/child_watch.h"

#include <dirent.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "platform/lines/line_backend.h"
#include "platform/pc/clock.h"
#include "platform/terminal/standard_error.h"

namespace dos::internal {
namespace {

constexpr short HANG_UP_EVENTS = POLLHUP | POLLRDHUP | POLLERR;

long long MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// The process group and session of `pid` from /proc; false when it is gone.
bool GroupAndSession(const char* pid, long& group, long& session) {
    const std::string path = std::string("/proc/") + pid + "/stat";
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return false;
    char line[1024];
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!read) return false;
    // The command name may hold blanks and parentheses; the fields after
    // its last ')' are state, parent, group, session.
    const char* after = std::strrchr(line, ')');
    char state = 0;
    long parent = 0;
    return after != nullptr && std::sscanf(after + 1, " %c %ld %ld %ld", &state, &parent, &group, &session) == 4;
}

// The process groups of the session `leader` leads, its own first.
std::vector<long> SessionGroups(int leader) {
    std::vector<long> groups{leader};
    DIR* processes = opendir("/proc");
    if (processes == nullptr) return groups;
    while (const dirent* entry = readdir(processes)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        long group = 0, session = 0;
        if (GroupAndSession(entry->d_name, group, session) && session == leader &&
            std::find(groups.begin(), groups.end(), group) == groups.end())
            groups.push_back(group);
    }
    closedir(processes);
    return groups;
}

void SignalSession(int leader, int signalNumber) {
    for (const long group : SessionGroups(leader)) {
        kill(static_cast<pid_t>(-group), signalNumber);
        kill(static_cast<pid_t>(-group), SIGCONT);   // a stopped job acts on it only when it runs
    }
}

bool HungUp(int fd) {
    pollfd probe{fd, POLLRDHUP, 0};
    return poll(&probe, 1, 0) > 0 && (probe.revents & HANG_UP_EVENTS) != 0;
}

const char* Why(ChildEndingReason reason) {
    switch (reason) {
    case ChildEndingReason::StopRequest: return "the program was asked to stop";
    case ChildEndingReason::CallerHungUp: return "the caller hung up";
    case ChildEndingReason::TimeUsedUp: return "the caller's time is used up";
    default: return "";
    }
}

}  // namespace

ChildWatch::ChildWatch(int child, bool (*stopCheck)(), int stopWake, long (*timeLeft)())
    : child_(child), stopCheck_(stopCheck), stopWake_(stopWake), timeLeft_(timeLeft) {
    // A line already hung up has no caller to lose now; the door's own
    // carrier watch ends the call once the child is back.
    for (platform::LineBackend* line : platform::LiveLineBackends()) {
        const int fd = line->WaitDescriptor();
        if (fd >= 0 && !HungUp(fd) && std::find(lines_.begin(), lines_.end(), fd) == lines_.end())
            lines_.push_back(fd);
    }
}

void ChildWatch::AddWaits(std::vector<pollfd>& waits) {
    // Once the ending has begun, neither is looked at again (both stay
    // ready, and the wait would not sleep).
    stopWakeAdded_ = reason_ == ChildEndingReason::None && stopWake_ >= 0;
    if (stopWakeAdded_) waits.push_back({stopWake_, POLLIN, 0});
    firstLineWait_ = waits.size();
    if (reason_ != ChildEndingReason::None) return;
    for (const int fd : lines_) waits.push_back({fd, POLLRDHUP, 0});
}

long ChildWatch::RealMsLeft() const {
    if (timeLeft_ == nullptr) return -1;
    const long emulated = timeLeft_();
    if (emulated <= 0) return emulated;
    return static_cast<long>(std::ceil(static_cast<double>(emulated) / platform::ClockSpeed()));
}

int ChildWatch::TimeoutMs() const {
    if (reason_ != ChildEndingReason::None) {
        if (step_ == KILLED) return -1;   // only the child's end is waited for now
        return static_cast<int>(std::max(0LL, nextStepMs_ - MonotonicMs()));
    }
    const long left = RealMsLeft();
    return left < 0 ? -1 : static_cast<int>(std::min<long>(left, std::numeric_limits<int>::max()));
}

bool ChildWatch::CallerHungUp(const std::vector<pollfd>& waits) {
    for (std::size_t i = firstLineWait_; i < waits.size() && i < firstLineWait_ + lines_.size(); ++i)
        if ((waits[i].revents & HANG_UP_EVENTS) != 0) return true;
    return false;
}

void ChildWatch::Look(const std::vector<pollfd>& waits) {
    if (reason_ == ChildEndingReason::None) {
        const bool woken = stopWakeAdded_ && (waits[firstLineWait_ - 1].revents & POLLIN) != 0;
        if (stopCheck_ != nullptr && stopCheck_())
            Begin(ChildEndingReason::StopRequest);
        else if (CallerHungUp(waits))
            Begin(ChildEndingReason::CallerHungUp);
        else if (timeLeft_ != nullptr && timeLeft_() == 0)
            Begin(ChildEndingReason::TimeUsedUp);
        else if (woken)
            stopWake_ = -1;   // ready without a request: the wait would never sleep again
        return;
    }
    if (step_ == KILLED || MonotonicMs() < nextStepMs_) return;
    if (step_ == HUNG_UP) {
        step_ = TERMINATED;
        SignalSession(child_, SIGTERM);
        nextStepMs_ = MonotonicMs() + TERMINATE_GRACE_MS;
    } else {
        step_ = KILLED;
        platform::WriteErrorLine("the child program (process " + std::to_string(child_) +
                                 ") ignored SIGHUP and SIGTERM: SIGKILL");
        SignalSession(child_, SIGKILL);
    }
}

void ChildWatch::Begin(ChildEndingReason reason) {
    reason_ = reason;
    step_ = HUNG_UP;
    nextStepMs_ = MonotonicMs() + HANG_UP_GRACE_MS;
    platform::WriteErrorLine("ending the child program (process " + std::to_string(child_) + "): " + Why(reason));
    SignalSession(child_, SIGHUP);
}

}  // namespace dos::internal
