#include "platform/pc/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

class ClockSetting : public ::testing::Test {
protected:
    void Set(const char* value) {
        setenv("MORVAK_CLOCK", value, 1);
        platform::ResetClock();
    }
    void TearDown() override {
        unsetenv("MORVAK_CLOCK");
        platform::ResetClock();
    }
};

TEST_F(ClockSetting, StartsAtTheGivenDateAndTime) {
    Set("2023-01-01 12:30:05.50");
    const dos::TimeOfDay time = dos::GetTime();
    const dos::Date date = dos::GetDate();
    EXPECT_EQ(time.hour, 12);
    EXPECT_EQ(time.minute, 30);
    EXPECT_EQ(time.second, 5);
    // The clock has moved on from .50 by the time it is read, so only a lower bound holds.
    EXPECT_GE(time.hundredths, 50);
    EXPECT_EQ(date.year, 2023);
    EXPECT_EQ(date.month, 1);
    EXPECT_EQ(date.day, 1);
    EXPECT_EQ(date.dayOfWeek, 0);   // a Sunday
}

TEST_F(ClockSetting, TicksRunAtThePcRateAndWrapAtMidnight) {
    Set("2026-12-22 00:00:00");
    // Ticks count from midnight at about 18.2 a second, so ten of them allow roughly half a second
    // between the reset and the reading.
    EXPECT_LT(bios::TickCount(), 10u);
    Set("2026-12-22 12:00:00");
    EXPECT_NEAR(static_cast<double>(bios::TickCount()), bios::TICKS_PER_DAY / 2.0, 10);

    // A fast clock crosses midnight in well under a second.
    Set("2026-12-22 23:59:59.90*100");
    // At 100 times speed the last 0.1 s of the day lasts 1 ms, so this reading must come straight
    // after the reset. The 30 ms pause is then 3 s of clock time, which ends about 53 ticks into
    // the next day.
    const uint32_t before = bios::TickCount();
    timespec pause{0, 30'000'000};
    nanosleep(&pause, nullptr);
    EXPECT_GT(before, bios::TICKS_PER_DAY - 10);
    EXPECT_LT(bios::TickCount(), 100u);
    EXPECT_EQ(dos::GetDate().day, 23);
}

// The tick a program reads as often as it can, across several ticks, is
// the one of the moment it read: never behind the count just before the
// read, never ahead of the count just after. The reads may go by the coarse
// clock, which is promised to lag the full one by at most its resolution
// and a millisecond; a read where it may have lagged more (a machine under
// load can hold its update back) is not judged.
long long Nanoseconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

uint32_t TicksNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    const double sinceMidnight = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + now.tv_nsec / 1e9;
    return std::min(static_cast<uint32_t>(sinceMidnight * bios::TICKS_PER_DAY / 86400.0), bios::TICKS_PER_DAY - 1);
}

TEST_F(ClockSetting, ATickReadInATightLoopIsAlwaysTheCurrentOne) {
    unsetenv("MORVAK_CLOCK");
    platform::ResetClock();
    timespec resolution{};
    clock_getres(CLOCK_MONOTONIC_COARSE, &resolution);
    const long long promisedLag = resolution.tv_nsec + 1'000'000;
    uint32_t changes = 0, judged = 0, last = bios::TickCount();
    for (int read = 0; changes < 4 && read < 50'000'000; ++read) {
        const long long coarseBefore = Nanoseconds(CLOCK_MONOTONIC_COARSE);
        const uint32_t before = TicksNow();
        const uint32_t ticks = bios::TickCount();
        const uint32_t after = TicksNow();
        const bool lagKept = Nanoseconds(CLOCK_MONOTONIC) - coarseBefore <= promisedLag;
        if (lagKept && before <= after) {   // (and not across midnight)
            ASSERT_GE(ticks, before) << "read " << read;
            ASSERT_LE(ticks, after) << "read " << read;
            ++judged;
        }
        changes += ticks != last;
        last = ticks;
    }
    EXPECT_EQ(changes, 4u);
    EXPECT_GT(judged, 1000u);
}

TEST_F(ClockSetting, AnUnreadableSettingFallsBackToRealTime) {
    Set("yesterday");
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    EXPECT_EQ(dos::GetDate().year, local.tm_year + 1900);
    EXPECT_EQ(platform::ClockSpeed(), 1.0);
}

// The broken-down local time is kept for the second it belongs to; a reset
// clock (a new time zone) is worked out afresh, even within that second.
TEST(LocalTime, ANewTimeZoneTakesEffectWhenTheClockIsReset) {
    const char* saved = std::getenv("TZ");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    const std::string savedZone = saved != nullptr ? saved : "";
    setenv("TZ", "UTC", 1);
    tzset();
    platform::ResetClock();
    const int utcHour = dos::GetTime().hour;
    // POSIX zone strings count hours west of Greenwich as positive, hence the minus sign for a
    // zone to the east.
    setenv("TZ", "UTC-3", 1);   // three hours east
    tzset();
    platform::ResetClock();
    const int eastHour = dos::GetTime().hour;
    // The zone is restored before the check. An unset TZ is kept apart from an empty one, since
    // the two can mean different zones.
    if (saved != nullptr)
        setenv("TZ", savedZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    platform::ResetClock();
    // Either reading may fall just after an hour changed.
    const int difference = (eastHour - utcHour + 24) % 24;
    // Adding 24 before the remainder handles a day change: 23 h UTC and 2 h in the east give (2 -
    // 23 + 24) % 24 = 3. If the hour turns between the readings, the result is 4.
    EXPECT_TRUE(difference == 3 || difference == 4) << utcHour << " " << eastHour;
}

TEST(ClockSettingCheck, OnlyAWholeDateTimeAndSpeedIsReadable) {
    struct Case {
        const char* value;
        const char* problem;   // nullptr: readable
    };
    const Case cases[] = {
        {"2026-12-22 10:15:00", nullptr},
        {"2026-12-22T10:15:59.90*100000", nullptr},
        {"2026-12-22 10:15:00*0.00001", nullptr},
        {"yesterday", "is not a date and time"},
        {"2026-12-22", "is not a date and time"},
        {"2026-13-01 10:00:00", "out of range"},
        {"2026-12-22 24:00:00", "out of range"},
        {"2026-02-30 10:00:00", "no date of the calendar"},
        {"2026-12-22 10:15:00.5", "hundredths are two digits"},
        {"2026-12-22 10:15:00*0", "above 0"},
        {"2026-12-22 10:15:00*fast", "above 0"},
        {"2026-12-22 10:15:00 tomorrow", "is left over"},
        {"2026-12-22 10:15:00*20x", "is left over"},
    };
    for (const Case& c : cases) {
        setenv("MORVAK_CLOCK", c.value, 1);
        std::string problem;
        // The check reads the environment itself, so no clock reset is needed here.
        EXPECT_EQ(platform::CheckClockSetting(problem), c.problem == nullptr) << c.value;
        if (c.problem) {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.value << ": " << problem;
        }
    }
    unsetenv("MORVAK_CLOCK");
    std::string problem;
    // An unset variable counts as readable.
    EXPECT_TRUE(platform::CheckClockSetting(problem));
}

}  // namespace
