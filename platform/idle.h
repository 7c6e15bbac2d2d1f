// The program's idle point: what every polling wait calls when it has
// nothing to do, so a node gives the processor back instead of spinning.
//
// The yield waits in the kernel on everything that can wake the program: the
// lines of the emulated COM ports (every LineBackend that exists), and the
// descriptors other platform modules register here (the sysop's terminal),
// until one is ready or the next BIOS timer tick is due. A module that
// registers a descriptor must read it when it is ready and unregister it when
// it stops reading, or the yield would wake at once every time.
//
// Loops that poll a port without yielding (timed waits, a transfer's state
// machine) are throttled instead: the UART model reports every poll that
// finds nothing new with NoteBusyPoll(); after BUSY_POLL_LIMIT such polls in a
// row within BUSY_POLL_WINDOW_MICROSECONDS the caller sleeps in the kernel
// until a descriptor is ready or BUSY_POLL_SLEEP_MICROSECONDS pass.
// NoteProgress() (a byte moved, a line changed) starts the count again.
#pragma once

namespace platform {

inline constexpr int BUSY_POLL_LIMIT = 1000;
inline constexpr long BUSY_POLL_WINDOW_MICROSECONDS = 5000;
inline constexpr long BUSY_POLL_SLEEP_MICROSECONDS = 1000;

// Delivers pending interrupts, shows what changed on the local screen, waits
// in the kernel as above, and delivers what the wait brought in.
void YieldTimeSlice();

// Descriptors the yield also waits on: for input, or with `writable` for
// room to write. Registering a descriptor again replaces its direction.
void RegisterWaitDescriptor(int fd, bool writable = false);
void UnregisterWaitDescriptor(int fd);

void NoteBusyPoll();
void NoteProgress();

// The kernel wait itself: services every line, waits at most
// `timeoutMicroseconds` (less when a line has something due sooner) for a
// line or registered descriptor, and services the lines again. True when
// something became ready before the time ran out.
bool WaitForLineEvents(long timeoutMicroseconds);

// Real time between two BIOS ticks at the current clock speed.
long TickIntervalMicroseconds();

}  // namespace platform
