// Timers: the tick arithmetic at fixed tick counts (midnight, zero, negative
// and day-long lengths), and the real waits under a fast emulated clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <limits>

#include "comm/timers.h"
#include "fake_driver.h"

namespace {

// Two ways of running the timers are used here. The arithmetic tests put a variable behind the
// tick source, start a timer at one value, move the variable and compare the answers with worked
// cases. The wait tests use the running clock instead, in two of them sped up, and bound the real
// time that passes from both sides where a wait is expected. The tick source is global, so the
// fixture has to give it back.
uint32_t fakeTicks = 0;
uint32_t FakeTicks() { return fakeTicks; }

class FixedTicks : public ::testing::Test {
protected:
    void SetUp() override { SetTickSource(FakeTicks); }
    // Without this the wait tests further down would read a clock that stands still.
    void TearDown() override { SetTickSource(nullptr); }

    Timer StartedAt(uint32_t start, int32_t length) {
        // NewTimer takes its start from the tick source, so the clock is set first; it still
        // stands at start when the timer is returned.
        fakeTicks = start;
        Timer t;
        NewTimer(t, length);
        return t;
    }
};

TEST(TimerConversions, RoundSecondsToTheNearestAndTicksDownward) {
    struct Case { int32_t ticks; int32_t secs; };
    // At about 18.2 ticks a second, 9 ticks are 0.49 s and give 0, while 10 ticks are 0.55 s and
    // give 1.
    for (const Case c : {Case{0, 0}, Case{9, 0}, Case{10, 1}, Case{1092, 60}, Case{TICKS_PER_DAY, 86400}}) {
        EXPECT_EQ(TicksToSecs(c.ticks), c.secs) << c.ticks << " ticks";
    }
    // One second is 18.2 ticks and gives 18; 180 s are 3277.2 and give 3277.
    for (const Case c : {Case{18, 1}, Case{1092, 60}, Case{0, 0}, Case{3277, 180}}) {
        EXPECT_EQ(SecsToTicks(c.secs), c.ticks) << c.secs << " s";
    }
    // Past what 32 bits of ticks hold the count stays at the top instead of
    // turning negative (a negative length would run out at once).
    EXPECT_EQ(SecsToTicks(std::numeric_limits<int32_t>::max()), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(TicksToSecs(std::numeric_limits<int32_t>::max()), 117951341);
}

TEST_F(FixedTicks, ExpiryFollowsTheMidnightRule) {
    struct Case { const char* what; uint32_t start; int32_t length; uint32_t now; bool expired; };
    // A timer is out only once the clock has passed start plus length: 100 + 10 still runs at 110.
    // A day has 1573040 ticks, so 1573030 + 18 ends at 8 on the next day and is out at 9. A
    // day-long timer is out one tick early, because from tick 0 its end would be 1573040, a
    // reading the clock does not reach before it returns to 0.
    const Case cases[] = {
        {"plain, at its end", 100, 10, 110, false},
        {"plain, one past", 100, 10, 111, true},
        {"across midnight, before it", 1573030, 18, 1573039, false},
        {"across midnight, at 8", 1573030, 18, 8, false},
        {"across midnight, at 9", 1573030, 18, 9, true},
        {"short timer overtaken by midnight", 1573000, 10, 3, true},
        {"zero length, same tick", 500, 0, 500, false},
        {"zero length, next tick", 500, 0, 501, true},
        {"negative length", 500, -1, 500, true},
        {"a day, late the same day", 500, 2000000, 1573039, false},
        {"a day, next day two short", 500, 2000000, 498, false},
        {"a day, next day one short", 500, 2000000, 499, true},
        {"a day from tick 0, two short", 0, TICKS_PER_DAY, TICKS_PER_DAY - 2, false},
        {"a day from tick 0, one short", 0, TICKS_PER_DAY, TICKS_PER_DAY - 1, true},
    };
    for (const Case& c : cases) {
        const Timer t = StartedAt(c.start, c.length);
        EXPECT_EQ(TimerExpiredAt(t, static_cast<int32_t>(c.now)), c.expired) << c.what;
        fakeTicks = c.now;
        EXPECT_EQ(TimerExpired(t), c.expired) << c.what;
        if (c.expired) {
            // This holds for the day-long cases too, although one tick of their length is still to
            // come.
            EXPECT_EQ(RemainingTicks(t), 0) << c.what;
        }
    }
}

TEST_F(FixedTicks, LengthsAboveADayAreCutToADay) {
    const Timer t = StartedAt(1000, 2000000);
    EXPECT_EQ(t.StartTicks, 1000);
    // The end is stored without wrapping at midnight: 1000 + 1573040 = 1574040, which is past the
    // highest clock reading.
    EXPECT_EQ(t.ExpireTicks - t.StartTicks, TICKS_PER_DAY);
    fakeTicks = 7;
    Timer bySecs;
    NewTimerSecs(bySecs, 10 * 86400);
    EXPECT_EQ(bySecs.ExpireTicks - bySecs.StartTicks, TICKS_PER_DAY);
}

TEST_F(FixedTicks, ElapsedAndRemainingCountAcrossMidnight) {
    const Timer t = StartedAt(1573000, 100);
    struct Case { int32_t now; int32_t elapsed; int32_t remaining; };
    // At 40 the clock has run 1573040 - 1573000 = 40 ticks to midnight and 40 after it, so 80 have
    // elapsed and 20 remain. At 61 the elapsed count goes on to 101, but the remainder stops at 0.
    for (const Case c : {Case{1573000, 0, 100}, Case{1573039, 39, 61}, Case{40, 80, 20}, Case{60, 100, 0},
                         Case{61, 101, 0}}) {
        EXPECT_EQ(ElapsedTicksAt(t, c.now), c.elapsed) << c.now;
        EXPECT_EQ(RemainingTicksAt(t, c.now), c.remaining) << c.now;
    }
    fakeTicks = 40;
    EXPECT_EQ(ElapsedSecs(t), 4);  // 80 ticks: 4.4 s
}

TEST(TimerWaits, DelayTicksRunsAcrossMidnightForTheWholeLength) {
    EmulatedClock clock("2024-03-01 23:59:59*20");
    Timer measure;
    NewTimer(measure, 1000);
    DelayTicks(36);  // two seconds of emulated time, 0.1 s of real time
    // The faults are a wait cut short at midnight, or one that waits for the
    // count to come round again (a day); the upper bounds leave a loaded
    // machine a whole real second (364 ticks here) to be late.
    EXPECT_LT(CurrentTicks(), 400) << "midnight passed during the wait";
    EXPECT_GE(ElapsedTicks(measure), 36);
    EXPECT_LT(ElapsedTicks(measure), 36 + 364);
}

// With the clock at a tenth of real speed a tick lasts 0.55 s: a wait of
// even one tick stands out from any lateness of a loaded machine.
TEST(TimerWaits, NothingToWaitForReturnsAtOnce) {
    EmulatedClock clock("2024-03-01 12:00:00*0.1");
    const long long start = platform::MonotonicMilliseconds();
    DelayTicks(0);
    DelayTicks(-5);
    DelayTicks(std::numeric_limits<int32_t>::min());
    DelayMs(0);
    EXPECT_LT(platform::MonotonicMilliseconds() - start, 500);
}

TEST(TimerWaits, DelayMsSleepsInsteadOfSpinning) {
    const long long start = platform::MonotonicMilliseconds();
    // std::clock counts processor time, not elapsed time, so a sleeping wait hardly moves it while
    // a spinning one would add about 200 ms.
    const std::clock_t cpuStart = std::clock();
    DelayMs(200);
    const long long waited = platform::MonotonicMilliseconds() - start;
    const double cpuMs = 1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    // One millisecond is allowed because both readings are whole milliseconds.
    EXPECT_GE(waited, 199);
    EXPECT_LT(waited, 600);
    EXPECT_LT(cpuMs, 60) << "the delay must sleep in the yield, not spin";
}

// At a fifth of real speed the ten pauses take 250 ms of real time, and ten
// ticks would take 2.75 s.
TEST(TimerWaits, ShortDelaysAreNotRoundedUpToATick) {
    EmulatedClock clock("2024-03-01 12:00:00*0.2");
    const long long start = platform::MonotonicMilliseconds();
    for (int beep = 0; beep < 10; ++beep) DelayMs(5);
    const long long waited = platform::MonotonicMilliseconds() - start;
    EXPECT_GE(waited, 249);
    EXPECT_LT(waited, 1500) << "ten 5 ms pauses, not ten ticks";
}

TEST(TimerWaits, DelayMsKeepsInStepWithAFastClock) {
    EmulatedClock clock("2024-03-01 12:00:00*50");
    const long long start = platform::MonotonicMilliseconds();
    DelayMs(2000);  // 40 ms of real time; out of step it would be 2 s
    const long long waited = platform::MonotonicMilliseconds() - start;
    EXPECT_GE(waited, 38);
    EXPECT_LT(waited, 1000);
}

TEST(DelayCalibration, PassesPerTickBecomeASixteenBitCountPerMillisecond) {
    struct Case { uint32_t passes; uint16_t loopsPerMs; };
    // The passes are divided by 55, rounded to the nearest and kept within 1 to 65535: 27 / 55 is
    // 0.49 and is lifted to 1, 83 / 55 is 1.51 and gives 2. The largest input also guards the
    // rounding, since adding 27 to it in 32 bits would wrap to 26 and give 1.
    for (const Case c : {Case{0, 1}, Case{27, 1}, Case{83, 2}, Case{55 * 1000 - 27, 1000},
                         Case{55u * 65535u, 65535}, Case{55u * 70000u, 65535},
                         Case{std::numeric_limits<uint32_t>::max(), 65535}}) {
        EXPECT_EQ(LoopsPerMsFromPasses(c.passes), c.loopsPerMs) << c.passes << " passes";
    }
}

TEST_F(FixedTicks, CalibrationGivesUpOnAClockThatDoesNotMove) {
    fakeTicks = 12345;
    // A value that calibration would not produce here, so the 1 below shows that the fallback was
    // really stored.
    LoopsPerMs = 777;
    const long long start = platform::MonotonicMilliseconds();
    CalibrateDelay();
    EXPECT_EQ(LoopsPerMs, 1);
    EXPECT_LT(platform::MonotonicMilliseconds() - start, 1000);
}

}  // namespace
