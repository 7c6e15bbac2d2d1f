// The kernel wait under every idle moment of the program: it sleeps in ppoll
// on the lines of the emulated COM ports (every LineBackend that exists) and
// on the descriptors other platform modules register here (the sysop's
// terminal, the stop-signal pipe), until one is ready or the time runs out.
// A module that registers a descriptor must read it when it is ready and
// unregister it when it stops reading, or the wait would end at once every
// time.
//
// Loops that poll a port without yielding (timed waits, a transfer's state
// machine) are throttled here too: the UART model reports every poll that
// finds nothing new with NoteBusyPoll(); after BUSY_POLL_LIMIT such polls in a
// row within BUSY_POLL_WINDOW_MICROSECONDS the caller sleeps in the kernel
// until a descriptor is ready or BUSY_POLL_SLEEP_MICROSECONDS pass.
// NoteProgress() (a byte moved, a line changed) starts the count again.
#pragma once

namespace platform {

inline constexpr int BUSY_POLL_LIMIT = 1000;
inline constexpr long BUSY_POLL_WINDOW_MICROSECONDS = 5000;
inline constexpr long BUSY_POLL_SLEEP_MICROSECONDS = 1000;

// Descriptors the wait also watches: for input, or with `writable` for room
// to write. Registering a descriptor again replaces its direction.
void RegisterWaitDescriptor(int fd, bool writable = false);
void UnregisterWaitDescriptor(int fd);

namespace busy_poll_detail {
// Empty polls still to count before the run's clock starts: CLOCK_START
// after progress, below zero by the polls counted since the clock started.
// Counting down lets the common case be one decrement and one test.
inline constexpr int CLOCK_START = 16;
extern int pollsBeforeClock;
void CountFromClockStart();
}  // namespace busy_poll_detail

// Made for every byte a driver sends, so the common case stays inline.
inline void NoteBusyPoll() {
    if (--busy_poll_detail::pollsBeforeClock < 0) [[unlikely]]
        busy_poll_detail::CountFromClockStart();
}

inline void NoteProgress() { busy_poll_detail::pollsBeforeClock = busy_poll_detail::CLOCK_START; }

// Services every line, waits at most `timeoutMicroseconds` (less when a line
// has something due sooner) for a line or registered descriptor, and
// services the lines again. True when something became ready in time.
bool WaitForLineEvents(long timeoutMicroseconds);
// How many of those waits have begun (counted before the lines are asked
// what to wait for): a line can tell whether a wait began since an event.
unsigned long LineWaitsBegun();

}  // namespace platform
