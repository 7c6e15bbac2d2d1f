// Timers on the PC's timer-tick count: the time-outs, delays and elapsed-time
// measurements of the serial layer and the runtime above it.
//
// A tick is one step of the BIOS count (about 18.2 a second); the count goes
// back to 0 at midnight, after TICKS_PER_DAY ticks. A Timer is a plain value
// holding the tick count at its start and the count at which it runs out; the
// expiry point may lie past the end of the day, so a timer survives one
// midnight. Seconds and ticks convert at 1675 ticks to 92 seconds.
//
// Every wait here sleeps in the platform's yield on every pass; none spins.
// DelayMs measures milliseconds on the platform's clock rather than counting
// a processor loop (see DelayMs below), so LoopsPerMs is only a measurement.
#pragma once

#include <cstdint>

inline constexpr int32_t TICKS_PER_DAY = 1573040;

// How the seconds-to-ticks ratio is written: 1675 ticks every 92 seconds.
inline constexpr int32_t TICKS_PER_RATIO = 1675;
inline constexpr int32_t SECS_PER_RATIO = 92;

struct Timer {
    int32_t StartTicks = 0;   // tick count when the timer was started
    int32_t ExpireTicks = 0;  // StartTicks + length; may exceed a day
};

// Where the tick count comes from: the BIOS count unless a test puts its own
// source in (nullptr puts the BIOS count back).
using TickSource = uint32_t (*)();
void SetTickSource(TickSource source);
int32_t CurrentTicks();

// Nearest whole second: half a second (9 ticks) is added before dividing.
int32_t TicksToSecs(int32_t ticks);
// The fraction of a tick is dropped; seconds beyond what 32 bits of ticks
// hold give the largest count.
int32_t SecsToTicks(int32_t secs);

// Starts t now. A length above a day is cut to TICKS_PER_DAY; a negative
// length gives a timer that has already run out.
void NewTimer(Timer& t, int32_t ticks);
void NewTimerSecs(Timer& t, int32_t secs);

bool TimerExpired(const Timer& t);
// Ticks since t was started, across one midnight.
int32_t ElapsedTicks(const Timer& t);
int32_t ElapsedSecs(const Timer& t);
// Ticks of its length still to come (0 on its last tick and once it has
// run out).
int32_t RemainingTicks(const Timer& t);
int32_t RemainingSecs(const Timer& t);

// The same tests at a given tick count, for callers that already read it.
bool TimerExpiredAt(const Timer& t, int32_t now);
int32_t ElapsedTicksAt(const Timer& t, int32_t now);
int32_t RemainingTicksAt(const Timer& t, int32_t now);

// Waits `ticks` ticks (nothing for 0 or less; at most a day).
void DelayTicks(int32_t ticks);

// Waits about `ms` milliseconds of the platform's clock, sleeping in the
// kernel on every pass: the yield while more than a tick is left, then the
// yield's kernel wait cut to what remains, so a pause shorter than a tick is
// not rounded up to one. Under an emulated clock running faster than real
// time the pause is shortened by the same factor, so it stays in step with
// the tick count.
void DelayMs(uint16_t ms);

// Waits about `ms` milliseconds of the machine's own time, whatever speed the
// emulated clock runs at, sleeping in the kernel the same way: for waiting on
// other programs (a file another node holds), which keep real time.
void RealDelayMs(uint16_t ms);

// Delay-loop passes per millisecond, measured by CalibrateDelay. One pass
// reads the tick count and yields; the figure is kept for diagnostics only,
// DelayMs does not count passes (a yield's length varies with line activity).
extern uint16_t LoopsPerMs;

// (passes + 27) div 55, kept within 1..65535: a count too large for 16 bits
// saturates at the top instead of wrapping round to a tiny figure, and at
// least one pass is always made.
uint16_t LoopsPerMsFromPasses(uint32_t passes);

// Measures LoopsPerMs over one tick. Gives up (keeping 1) if the tick count
// does not move within a few ticks' worth of real time.
void CalibrateDelay();

// Start-up: the BIOS tick count as the source. The delay calibration is not
// run here: delays are measured on the platform's clock, nothing depends on
// LoopsPerMs, and measuring it would hold up every door's start by one to
// two ticks (55 to 110 ms) before the caller sees anything.
void InitialiseTimers();
