// The PC's clock: DOS time of day and date, and the BIOS tick count.
//
// Real time unless the MORVAK_CLOCK setting gives a start and a speed:
//   MORVAK_CLOCK="YYYY-MM-DD HH:MM:SS[.hh][*SPEED]"
// starts the emulated clock at that local date and time when the program
// starts and runs it SPEED times faster than real time (default 1), so tests
// of midnight, time limits and inactivity run in seconds.
#pragma once

#include <cstdint>
#include <string>

namespace dos {

struct TimeOfDay {
    uint8_t hour;        // 0..23
    uint8_t minute;      // 0..59
    uint8_t second;      // 0..59
    uint8_t hundredths;  // 0..99
};

struct Date {
    uint16_t year;
    uint8_t month;       // 1..12
    uint8_t day;         // 1..31
    uint8_t dayOfWeek;   // 0 = Sunday
};

TimeOfDay GetTime();
Date GetDate();

}  // namespace dos

namespace bios {

// Ticks since midnight at the PC timer rate: 1,573,040 a day (about 18.2 a
// second), back to 0 at midnight.
inline constexpr uint32_t TICKS_PER_DAY = 1573040;
uint32_t TickCount();

}  // namespace bios

namespace platform {

// Whether MORVAK_CLOCK can be read (true when it is not set): the date and
// time in range, hundredths two digits, a speed above 0, nothing left over.
// False with `problem` saying what is wrong. The program checks this before
// it starts.
bool CheckClockSetting(std::string& problem);
// Re-reads MORVAK_CLOCK and restarts the emulated clock (tests use this).
void ResetClock();
// Emulated seconds elapsed for `realSeconds` of real time (the SPEED factor).
double ClockSpeed();
// Real time between two BIOS ticks at the current clock speed.
long TickIntervalMicroseconds();

}  // namespace platform
