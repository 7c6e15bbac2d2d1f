// What ends a running child before it ends by itself, and how: EXEC's wait
// (exec.cpp) keeps one ChildWatch for the child it waits for.
//
// Three things end a child, so that no program the sysop runs can hold the
// node:
// - a stop request (SIGTERM or SIGHUP to the program, seen through the stop
//   check and its wake-up descriptor);
// - the caller hanging up: a line that had its connection when the child
//   started reports a hang-up on its descriptor (POLLHUP, POLLRDHUP or
//   POLLERR). Only the descriptor's state is looked at, nothing is read, so
//   the caller's keys stay in the connection until the door reads them;
// - the caller's time running out (the time-left check reaches 0).
//
// The ending goes to every process group of the child's session (its own,
// and the groups a job-control shell made for its jobs): SIGHUP, then after
// HANG_UP_GRACE_MS SIGTERM, then after TERMINATE_GRACE_MS SIGKILL, each
// followed by SIGCONT so a stopped job can act on it. The wait goes on until
// the child has ended and is reaped. A process that left the session
// (setsid) is not followed: it holds only its own descriptors.
#pragma once

#include <poll.h>

#include <vector>

namespace dos::internal {

inline constexpr int HANG_UP_GRACE_MS = 2000;
inline constexpr int TERMINATE_GRACE_MS = 2000;

enum class ChildEndingReason { None, StopRequest, CallerHungUp, TimeUsedUp };

class ChildWatch {
public:
    // `stopCheck` and `timeLeft` may be null (not watched); `stopWake` is -1
    // when there is no wake-up descriptor.
    ChildWatch(int child, bool (*stopCheck)(), int stopWake, long (*timeLeft)());

    // The descriptors to wait on beside the child's own.
    void AddWaits(std::vector<pollfd>& waits);
    // Milliseconds the wait may sleep before Look must run again; -1: no limit.
    int TimeoutMs() const;
    // After the wait (`waits` as it returned): begins the ending when a
    // reason has come, or takes the ending's next step when it is due.
    void Look(const std::vector<pollfd>& waits);

    ChildEndingReason Reason() const { return reason_; }

private:
    void Begin(ChildEndingReason reason);
    bool CallerHungUp(const std::vector<pollfd>& waits);
    long RealMsLeft() const;

    int child_;
    bool (*stopCheck_)();
    int stopWake_;
    long (*timeLeft_)();
    std::vector<int> lines_;          // line descriptors that had their connection at the start
    std::size_t firstLineWait_ = 0;   // where AddWaits put them
    bool stopWakeAdded_ = false;
    ChildEndingReason reason_ = ChildEndingReason::None;
    enum Step { NOT_ENDING, HUNG_UP, TERMINATED, KILLED };
    Step step_ = NOT_ENDING;          // the last signal sent
    long long nextStepMs_ = 0;
};

}  // namespace dos::internal
