#include "platform/lines/kernel_wait.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "platform/lines/line_backend.h"

namespace platform {

namespace {

struct RegisteredDescriptor {
    int fd;
    bool writable;
};

// When the run of empty polls passed busy_poll_detail::CLOCK_START.
long long emptyRunClockNs = 0;

std::vector<RegisteredDescriptor>& Registered() {
    static std::vector<RegisteredDescriptor> descriptors;
    return descriptors;
}

long long NowNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

unsigned long waitsBegun = 0;

void ServiceLines() {
    // A line's Service never creates or destroys lines, so the list is stable.
    for (LineBackend* line : LiveLineBackends()) {
        line->Service();
    }
}

void AddLineWaits(std::vector<pollfd>& waits, long& timeoutMicroseconds) {
    for (const LineBackend* line : LiveLineBackends()) {
        const int fd = line->WaitDescriptor();
        if (fd >= 0 && line->WantsReadable()) {
            waits.push_back({fd, POLLIN | POLLRDHUP, 0});
        }
        const int writeFd = line->WriteWaitDescriptor();
        if (writeFd >= 0 && line->WantsWritable()) {
            waits.push_back({writeFd, POLLOUT, 0});
        }
        const long due = line->WakeAfterMicroseconds();
        if (due >= 0) {
            timeoutMicroseconds = std::min(timeoutMicroseconds, due);
        }
    }
}

}  // namespace

unsigned long LineWaitsBegun() { return waitsBegun; }

bool WaitForLineEvents(long timeoutMicroseconds) {
    ServiceLines();
    ++waitsBegun;
    std::vector<pollfd> waits;
    AddLineWaits(waits, timeoutMicroseconds);
    for (const RegisteredDescriptor& registered : Registered()) {
        waits.push_back({registered.fd, static_cast<short>(registered.writable ? POLLOUT : POLLIN), 0});
    }
    timeoutMicroseconds = std::max(0L, timeoutMicroseconds);
    const timespec timeout{timeoutMicroseconds / 1'000'000, (timeoutMicroseconds % 1'000'000) * 1000};
    const int ready = ::ppoll(waits.data(), waits.size(), &timeout, nullptr);
    ServiceLines();
    return ready > 0;
}

void RegisterWaitDescriptor(int fd, bool writable) {
    auto& descriptors = Registered();
    for (RegisteredDescriptor& registered : descriptors) {
        if (registered.fd == fd) {
            registered.writable = writable;
            return;
        }
    }
    descriptors.push_back({fd, writable});
}

void UnregisterWaitDescriptor(int fd) {
    auto& descriptors = Registered();
    descriptors.erase(std::remove_if(descriptors.begin(), descriptors.end(),
                                     [fd](const RegisteredDescriptor& registered) { return registered.fd == fd; }),
                      descriptors.end());
}

namespace busy_poll_detail {

int pollsBeforeClock = CLOCK_START;

// The run's clock starts after a few empty polls, not at the first: a driver
// that makes progress every byte or two then never reads the clock. Called
// for every empty poll past CLOCK_START, already counted.
void CountFromClockStart() {
    const int emptyPolls = CLOCK_START - pollsBeforeClock;
    if (emptyPolls == CLOCK_START + 1) emptyRunClockNs = NowNanoseconds();
    if (emptyPolls < BUSY_POLL_LIMIT) return;
    const long long spentNs = NowNanoseconds() - emptyRunClockNs;
    pollsBeforeClock = CLOCK_START;
    if (spentNs <= BUSY_POLL_WINDOW_MICROSECONDS * 1000LL) WaitForLineEvents(BUSY_POLL_SLEEP_MICROSECONDS);
}

}  // namespace busy_poll_detail

}  // namespace platform
