#include "platform/pc/clock.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/pc/pc_bus.h"

namespace {

struct ClockSetting {
    bool emulated = false;
    double startSeconds = 0;     // local epoch seconds at program start
    double speed = 1;
    double realStart = 0;        // monotonic seconds when the clock was set
};

double MonotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double RealSeconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

constexpr const char* CLOCK_SETTING = "MORVAK_CLOCK";
constexpr const char* CLOCK_FORM = "want \"YYYY-MM-DD HH:MM:SS[.hh][*SPEED]\"";

bool InRange(int value, int low, int high) { return value >= low && value <= high; }

// "YYYY-MM-DD HH:MM:SS[.hh][*SPEED]" (a "T" may stand for the blank), every
// field in its range and nothing after it. False with `problem` set when the
// text cannot be read.
bool ParseSetting(const char* value, ClockSetting& setting, std::string& problem) {
    int year, month, day, hour, minute, second, consumed = 0;
    if (std::sscanf(value, "%4d-%2d-%2d%*1[ T]%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                    &consumed) != 6 || consumed == 0)
        return problem = std::string("\"") + value + "\" is not a date and time (" + CLOCK_FORM + ")", false;
    if (!InRange(year, 1970, 9999) || !InRange(month, 1, 12) || !InRange(day, 1, 31) || !InRange(hour, 0, 23) ||
        !InRange(minute, 0, 59) || !InRange(second, 0, 59))
        return problem = std::string("\"") + value + "\" has a field out of range", false;
    const char* rest = value + consumed;
    double hundredths = 0;
    if (*rest == '.') {
        int digits = 0, length = 0;
        if (std::sscanf(rest + 1, "%2d%n", &digits, &length) != 1 || length != 2 || digits < 0)
            return problem = std::string("\"") + value + "\": hundredths are two digits", false;
        hundredths = digits / 100.0;
        rest += 1 + length;
    }
    double speed = 1;
    if (*rest == '*') {
        char* end = nullptr;
        speed = std::strtod(rest + 1, &end);
        if (end == rest + 1 || !(speed > 0) || !std::isfinite(speed))
            return problem = std::string("\"") + value + "\": the speed after * must be a number above 0", false;
        rest = end;
    }
    if (*rest != '\0') return problem = std::string("\"") + value + "\": \"" + rest + "\" is left over", false;
    tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    const time_t start = mktime(&local);
    if (start == static_cast<time_t>(-1) || local.tm_mday != day)
        return problem = std::string("\"") + value + "\" is no date of the calendar", false;
    setting.emulated = true;
    setting.startSeconds = static_cast<double>(start) + hundredths;
    setting.speed = speed;
    setting.realStart = MonotonicSeconds();
    return true;
}

// A setting that cannot be read is refused before the program starts
// (CheckClockSetting); a program that did not check gets real time, said on
// standard error.
ClockSetting ReadSetting() {
    ClockSetting setting;
    if (const char* value = std::getenv(CLOCK_SETTING)) {
        std::string problem;
        if (!ParseSetting(value, setting, problem)) {
            std::fprintf(stderr, "%s: %s; real time used\n", CLOCK_SETTING, problem.c_str());
            setting = ClockSetting{};
        }
    }
    return setting;
}

ClockSetting& Setting() {
    static ClockSetting setting = ReadSetting();
    return setting;
}

double NowSeconds() {
    const ClockSetting& setting = Setting();
    if (!setting.emulated) return RealSeconds();
    return setting.startSeconds + (MonotonicSeconds() - setting.realStart) * setting.speed;
}

struct LocalNow {
    tm fields;
    double fraction;   // of the current second
};

// A program reads the clock for every few bytes it sends; the local time of
// a second is worked out once.
time_t brokenDownSecond = -1;   // the second brokenDown holds (-1: none)
tm brokenDown{};

LocalNow Now() {
    const double now = NowSeconds();
    const double whole = std::floor(now);
    const time_t seconds = static_cast<time_t>(whole);
    if (seconds != brokenDownSecond) {
        localtime_r(&seconds, &brokenDown);
        brokenDownSecond = seconds;
    }
    return LocalNow{brokenDown, now - whole};
}

// A sender reads the tick count several times for every packet it sends,
// and the count changes only 18.2 times a second: a read answers the count
// the last full read found while it is sure to be the same. It is sure
// while the coarse monotonic clock (a few nanoseconds a read, against tens
// for the full clock) is short of the next tick's time by more than the
// coarse clock can lag; the last few milliseconds of each tick read in
// full. A change of the system time shows at the next tick at the latest.
struct TickMemo {
    uint32_t ticks = 0;
    long long sameBeforeCoarseNs = 0;   // reads before this coarse time answer `ticks`
};
TickMemo tickMemo;

long long CoarseNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// How far the coarse clock may be behind the full one: its resolution, and
// a millisecond for the update that is late.
long long CoarseLagNanoseconds() {
    static const long long lag = [] {
        timespec resolution{};
        clock_getres(CLOCK_MONOTONIC_COARSE, &resolution);
        return resolution.tv_sec * 1'000'000'000LL + resolution.tv_nsec + 1'000'000;
    }();
    return lag;
}

constexpr double SECONDS_PER_DAY = 86400.0;

uint32_t ReadTicks() {
    const long long coarse = CoarseNanoseconds();
    if (coarse < tickMemo.sameBeforeCoarseNs) return tickMemo.ticks;
    const LocalNow now = Now();
    const double sinceMidnight =
        now.fields.tm_hour * 3600.0 + now.fields.tm_min * 60.0 + now.fields.tm_sec + now.fraction;
    const auto counted = static_cast<uint32_t>(sinceMidnight * bios::TICKS_PER_DAY / SECONDS_PER_DAY);
    const uint32_t ticks = std::min(counted, bios::TICKS_PER_DAY - 1);
    // The next change: the next tick, or midnight for the day's last one.
    const double nextChange =
        std::min((ticks + 1) * SECONDS_PER_DAY / bios::TICKS_PER_DAY, SECONDS_PER_DAY);
    const double realSecondsLeft = (nextChange - sinceMidnight) / Setting().speed;
    tickMemo = TickMemo{ticks, coarse + static_cast<long long>(realSecondsLeft * 1e9) - CoarseLagNanoseconds()};
    return ticks;
}

}  // namespace

namespace dos {

TimeOfDay GetTime() {
    const LocalNow now = Now();
    const int hundredths = static_cast<int>(now.fraction * 100);
    return TimeOfDay{static_cast<uint8_t>(now.fields.tm_hour), static_cast<uint8_t>(now.fields.tm_min),
                     static_cast<uint8_t>(now.fields.tm_sec), static_cast<uint8_t>(hundredths > 99 ? 99 : hundredths)};
}

Date GetDate() {
    const LocalNow now = Now();
    return Date{static_cast<uint16_t>(now.fields.tm_year + 1900), static_cast<uint8_t>(now.fields.tm_mon + 1),
                static_cast<uint8_t>(now.fields.tm_mday), static_cast<uint8_t>(now.fields.tm_wday)};
}

}  // namespace dos

namespace bios {

uint32_t TickCount() {
    pc::DeliverPendingInterrupts();   // a tick read is one of the points where interrupts arrive
    return ReadTicks();
}

}  // namespace bios

namespace platform {

void ResetClock() {
    Setting() = ReadSetting();
    brokenDownSecond = -1;   // the time zone may have changed too
    tickMemo = TickMemo{};
}
double ClockSpeed() { return Setting().speed; }

long TickIntervalMicroseconds() {
    const double seconds = 86400.0 / bios::TICKS_PER_DAY / ClockSpeed();
    return std::max(1L, static_cast<long>(seconds * 1e6));
}

}  // namespace platform

namespace platform {

bool CheckClockSetting(std::string& problem) {
    problem.clear();
    const char* value = std::getenv(CLOCK_SETTING);
    ClockSetting ignored;
    return value == nullptr || ParseSetting(value, ignored, problem);
}

}  // namespace platform
