#include "comm/timers.h"

#include <algorithm>
#include <limits>

#include "platform/idle.h"
#include "platform/lines/kernel_wait.h"
#include "platform/pc/clock.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/screen_output.h"

uint16_t LoopsPerMs = 1;

namespace {

uint32_t BiosTicks() { return bios::TickCount(); }

TickSource tickSource = BiosTicks;

// A timer whose length is a day, or one tick short of it, could never be
// seen to run out: a day after its start the count is back where it began
// and looks like the start itself. Such a timer runs out one tick before the
// day is over instead of never.
constexpr int64_t LONGEST_DETECTABLE_LENGTH = TICKS_PER_DAY - 2;

int64_t DetectableExpiry(const Timer& t) {
    return std::min<int64_t>(t.ExpireTicks, int64_t{t.StartTicks} + LONGEST_DETECTABLE_LENGTH);
}

int32_t ClampToInt32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// One tick is about 55 ms; the calibration counts passes over one tick.
constexpr uint32_t MS_PER_TICK = 55;
constexpr uint32_t CALIBRATION_OFFSET = 27;
// Real time after which the calibration stops waiting for the tick to move
// (a clock emulated far slower than real time, or a frozen test source).
constexpr long long CALIBRATION_LIMIT_MS = 250;

uint8_t LowTickByte() { return static_cast<uint8_t>(CurrentTicks() & 0xFF); }

// Yields until the low byte of the tick count leaves `from`, counting the
// passes; false when the limit came first.
bool WaitForTickChange(uint8_t from, long long giveUpAt, uint32_t& passes) {
    while (LowTickByte() == from) {
        if (platform::MonotonicMilliseconds() >= giveUpAt) return false;
        ++passes;
        platform::YieldTimeSlice();
    }
    return true;
}

// One pass of a wait that has `microseconds` left. The yield sleeps until
// the next tick is due, so a pause that ends sooner than that waits in the
// kernel only for what is left (still woken by line events, with interrupts
// delivered before and after).
void WaitAtMost(long long microseconds) {
    if (microseconds >= platform::TickIntervalMicroseconds()) {
        platform::YieldTimeSlice();
        return;
    }
    pc::DeliverPendingInterrupts();
    platform::WaitForLineEvents(static_cast<long>(microseconds));
    pc::DeliverPendingInterrupts();
}

}  // namespace

void SetTickSource(TickSource source) { tickSource = source != nullptr ? source : BiosTicks; }

int32_t CurrentTicks() { return static_cast<int32_t>(tickSource()); }

int32_t TicksToSecs(int32_t ticks) {
    return static_cast<int32_t>((int64_t{ticks} + 9) * SECS_PER_RATIO / TICKS_PER_RATIO);
}

int32_t SecsToTicks(int32_t secs) { return ClampToInt32(int64_t{secs} * TICKS_PER_RATIO / SECS_PER_RATIO); }

void NewTimer(Timer& t, int32_t ticks) {
    if (ticks > TICKS_PER_DAY) ticks = TICKS_PER_DAY;
    t.StartTicks = CurrentTicks();
    t.ExpireTicks = ClampToInt32(int64_t{t.StartTicks} + ticks);
}

void NewTimerSecs(Timer& t, int32_t secs) { NewTimer(t, SecsToTicks(secs)); }

bool TimerExpiredAt(const Timer& t, int32_t now) {
    const int64_t expiry = DetectableExpiry(t);
    if (now > expiry) return true;
    // Midnight has passed since the start: the count has gone back to 0.
    if (now < t.StartTicks) return int64_t{now} + TICKS_PER_DAY > expiry;
    return false;
}

int32_t ElapsedTicksAt(const Timer& t, int32_t now) {
    if (now >= t.StartTicks) return now - t.StartTicks;
    return TICKS_PER_DAY - t.StartTicks + now;
}

int32_t RemainingTicksAt(const Timer& t, int32_t now) {
    if (TimerExpiredAt(t, now)) return 0;
    const int64_t expiry = DetectableExpiry(t);
    const int64_t onStartDay = now >= t.StartTicks ? int64_t{now} : int64_t{now} + TICKS_PER_DAY;
    return ClampToInt32(expiry - onStartDay);
}

bool TimerExpired(const Timer& t) { return TimerExpiredAt(t, CurrentTicks()); }
int32_t ElapsedTicks(const Timer& t) { return ElapsedTicksAt(t, CurrentTicks()); }
int32_t ElapsedSecs(const Timer& t) { return TicksToSecs(ElapsedTicks(t)); }
int32_t RemainingTicks(const Timer& t) { return RemainingTicksAt(t, CurrentTicks()); }
int32_t RemainingSecs(const Timer& t) { return TicksToSecs(RemainingTicks(t)); }

void DelayTicks(int32_t ticks) {
    if (ticks <= 0) return;
    Timer t;
    NewTimer(t, ticks);
    while (!TimerExpired(t)) platform::YieldTimeSlice();
}

namespace {

void WaitRealMs(double realMs) {
    const long long start = platform::MonotonicMilliseconds();
    for (;;) {
        const double left = realMs - static_cast<double>(platform::MonotonicMilliseconds() - start);
        if (left <= 0) return;
        WaitAtMost(std::max(1LL, static_cast<long long>(left * 1000)));
    }
}

}  // namespace

void DelayMs(uint16_t ms) {
    if (ms > 0) WaitRealMs(ms / platform::ClockSpeed());
}

void RealDelayMs(uint16_t ms) {
    if (ms > 0) WaitRealMs(ms);
}

uint16_t LoopsPerMsFromPasses(uint32_t passes) {
    const uint64_t perMs = (uint64_t{passes} + CALIBRATION_OFFSET) / MS_PER_TICK;
    return static_cast<uint16_t>(std::clamp<uint64_t>(perMs, 1, std::numeric_limits<uint16_t>::max()));
}

void CalibrateDelay() {
    LoopsPerMs = 1;
    const long long giveUpAt = platform::MonotonicMilliseconds() + CALIBRATION_LIMIT_MS;
    uint32_t passes = 0;
    // Start on a fresh tick, then count the passes until the next one.
    if (!WaitForTickChange(LowTickByte(), giveUpAt, passes)) return;
    passes = 0;
    if (!WaitForTickChange(LowTickByte(), giveUpAt, passes)) return;
    LoopsPerMs = LoopsPerMsFromPasses(passes);
}

void InitialiseTimers() { SetTickSource(nullptr); }
