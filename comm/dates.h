// Calendar arithmetic of the serial and transfer code: day numbers counted
// from 1 January 1900, seconds of the day, and stamps made of both.
//
// A DayNumber covers 1 January 1900 (0) to 31 December 2078 (65378);
// INVALID_DATE (65535) marks a missing or invalid date. Years below 100 given
// to these operations mean 1900 + year, so no two-digit year reaches the
// 2000s. Seconds of the day run from 0 to 86399.
#pragma once

#include <cstdint>

using DayNumber = uint16_t;

inline constexpr DayNumber INVALID_DATE = 65535;
inline constexpr int32_t SECS_PER_DAY = 86400;
inline constexpr uint16_t FIRST_YEAR = 1900;
inline constexpr uint16_t LAST_YEAR = 2078;

struct DayStamp {
    DayNumber Date = 0;
    int32_t Time = 0;  // seconds since midnight
};

// Every fourth year, except centuries not divisible by 400, and years
// divisible by 4000.
bool IsLeapYear(uint16_t year);
// 28 to 31, or 0 for a month outside 1 to 12.
uint8_t DaysInMonth(uint8_t month, uint16_t year);
bool ValidDate(uint8_t day, uint8_t month, uint16_t year);

// INVALID_DATE for an invalid date.
DayNumber DMYToDate(uint8_t day, uint8_t month, uint16_t year);
// INVALID_DATE gives 0, 0, 0.
void DateToDMY(DayNumber date, uint8_t& day, uint8_t& month, uint16_t& year);

// The distance between two stamps in either order, as whole days and the
// seconds left over (0 to 86399).
void DateTimeDiff(const DayStamp& first, const DayStamp& second, int32_t& days, int32_t& secs);
// `to` := `from` moved by `days` and `secs` (either may be negative). A
// result before the first or after the last day number a stamp can hold is
// INVALID_DATE, as is a move from an invalid date.
void IncDateTime(const DayStamp& from, DayStamp& to, int16_t days, int32_t secs);

// Hours, minutes and seconds of a count of seconds; a negative count (-1
// marks an unknown time) gives 0, 0, 0.
void SecsToHMS(int32_t secs, int32_t& hours, uint8_t& minutes, uint8_t& seconds);
// Seconds of the day; hours wrap at 24 and the sum at a day.
int32_t HMSToSecs(uint16_t hours, uint16_t minutes, uint16_t seconds);
