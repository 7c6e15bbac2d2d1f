// The processes that serve the callers, one per call: reaped as they end,
// and at a stop each asked to end its door and given a grace time before
// what is left is killed.
#pragma once

#include <sys/types.h>

#include <vector>

namespace standin {

class CallerProcesses {
public:
    void Add(pid_t pid) { running_.push_back(pid); }
    bool Empty() const { return running_.empty(); }

    // Collects the processes that have ended; with `wait`, waits for one
    // first when any runs.
    void Reap(bool wait);

    // Asks every caller's process to end its door, waits for them, and kills
    // what is still there after the grace time.
    void StopAll();

private:
    std::vector<pid_t> running_;
};

}  // namespace standin
