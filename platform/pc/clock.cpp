#include "platform/pc/clock.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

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

// "YYYY-MM-DD HH:MM:SS[.hh][*SPEED]" (a "T" may stand for the blank).
bool ParseSetting(const char* value, ClockSetting& setting) {
    int year, month, day, hour, minute, second, consumed = 0;
    if (std::sscanf(value, "%d-%d-%d%*1[ T]%d:%d:%d%n", &year, &month, &day, &hour, &minute, &second, &consumed) != 6)
        return false;
    const char* rest = value + consumed;
    double hundredths = 0;
    if (*rest == '.') {
        char* end = nullptr;
        hundredths = std::strtod(rest + 1, &end) / 100.0;
        rest = end;
    }
    double speed = 1;
    if (*rest == '*') {
        char* end = nullptr;
        speed = std::strtod(rest + 1, &end);
        if (!(speed > 0)) return false;
    }
    tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    const time_t start = mktime(&local);
    if (start == static_cast<time_t>(-1)) return false;
    setting.emulated = true;
    setting.startSeconds = static_cast<double>(start) + hundredths;
    setting.speed = speed;
    setting.realStart = MonotonicSeconds();
    return true;
}

ClockSetting ReadSetting() {
    ClockSetting setting;
    if (const char* value = std::getenv("MORVAK_CLOCK")) {
        if (!ParseSetting(value, setting)) {
            std::fprintf(stderr, "MORVAK_CLOCK not understood (want \"YYYY-MM-DD HH:MM:SS[.hh][*SPEED]\"): real time used\n");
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

LocalNow Now() {
    const double now = NowSeconds();
    const double whole = std::floor(now);
    const time_t seconds = static_cast<time_t>(whole);
    LocalNow result{};
    localtime_r(&seconds, &result.fields);
    result.fraction = now - whole;
    return result;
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
    const LocalNow now = Now();
    const double sinceMidnight =
        now.fields.tm_hour * 3600.0 + now.fields.tm_min * 60.0 + now.fields.tm_sec + now.fraction;
    const auto ticks = static_cast<uint32_t>(sinceMidnight * TICKS_PER_DAY / 86400.0);
    return ticks >= TICKS_PER_DAY ? TICKS_PER_DAY - 1 : ticks;
}

}  // namespace bios

namespace platform {

void ResetClock() { Setting() = ReadSetting(); }
double ClockSpeed() { return Setting().speed; }

long TickIntervalMicroseconds() {
    const double seconds = 86400.0 / bios::TICKS_PER_DAY / ClockSpeed();
    return std::max(1L, static_cast<long>(seconds * 1e6));
}

}  // namespace platform
