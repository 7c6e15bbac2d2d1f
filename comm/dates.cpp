#include "comm/dates.h"

#include <utility>

namespace {

// The pivot of two-digit years.
uint16_t FullYear(uint16_t year) { return year < 100 ? static_cast<uint16_t>(FIRST_YEAR + year) : year; }

// January and February 1900 lie before the first leap day the day-number
// formula counts (1900 is no leap year), so they are numbered directly.
constexpr DayNumber LAST_DAY_OF_FEBRUARY_1900 = 58;
constexpr DayNumber LAST_DAY_OF_JANUARY_1900 = 30;

constexpr int32_t DAYS_PER_FOUR_YEARS = 1461;

bool Earlier(const DayStamp& a, const DayStamp& b) {
    return a.Date < b.Date || (a.Date == b.Date && a.Time < b.Time);
}

}  // namespace

bool IsLeapYear(uint16_t year) {
    if (year % 4 != 0) return false;
    if (year % 4000 == 0) return false;
    if (year % 100 != 0) return true;
    return year % 400 == 0;
}

uint8_t DaysInMonth(uint8_t month, uint16_t year) {
    switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12:
        return 31;
    case 4: case 6: case 9: case 11:
        return 30;
    case 2:
        return IsLeapYear(FullYear(year)) ? 29 : 28;
    default:
        return 0;
    }
}

bool ValidDate(uint8_t day, uint8_t month, uint16_t year) {
    year = FullYear(year);
    return day >= 1 && year >= FIRST_YEAR && year <= LAST_YEAR && month >= 1 && month <= 12 &&
           day <= DaysInMonth(month, year);
}

DayNumber DMYToDate(uint8_t day, uint8_t month, uint16_t year) {
    year = FullYear(year);
    if (!ValidDate(day, month, year)) return INVALID_DATE;
    if (year == FIRST_YEAR && month == 1) return static_cast<DayNumber>(day - 1);
    if (year == FIRST_YEAR && month == 2) return static_cast<DayNumber>(day + LAST_DAY_OF_JANUARY_1900);
    // Counted from 1 March, so the leap day is the last day of a year.
    int32_t y = year;
    int32_t m = month;
    if (m < 3) {
        y -= 1;
        m += 12;
    }
    return static_cast<DayNumber>(day + (y - FIRST_YEAR) * DAYS_PER_FOUR_YEARS / 4 + (m * 153 - 457) / 5 + 58);
}

void DateToDMY(DayNumber date, uint8_t& day, uint8_t& month, uint16_t& year) {
    if (date == INVALID_DATE) {
        day = month = 0;
        year = 0;
        return;
    }
    year = FIRST_YEAR;
    if (date <= LAST_DAY_OF_JANUARY_1900) {
        month = 1;
        day = static_cast<uint8_t>(date + 1);
        return;
    }
    if (date <= LAST_DAY_OF_FEBRUARY_1900) {
        month = 2;
        day = static_cast<uint8_t>(date - LAST_DAY_OF_JANUARY_1900);
        return;
    }
    const int32_t n = 4 * int32_t{date} - 233;
    int32_t y = n / DAYS_PER_FOUR_YEARS;
    const int32_t r = (n % DAYS_PER_FOUR_YEARS) / 4 * 5 + 2;
    int32_t m = r / 153;
    day = static_cast<uint8_t>((r % 153 + 5) / 5);
    if (m > 9) {
        m -= 9;
        y += 1;
    } else {
        m += 3;
    }
    month = static_cast<uint8_t>(m);
    year = static_cast<uint16_t>(y + FIRST_YEAR);
}

void DateTimeDiff(const DayStamp& first, const DayStamp& second, int32_t& days, int32_t& secs) {
    DayStamp earlier = first;
    DayStamp later = second;
    if (Earlier(later, earlier)) std::swap(earlier, later);
    days = int32_t{later.Date} - earlier.Date;
    int32_t laterTime = later.Time;
    if (laterTime < earlier.Time) {
        days -= 1;
        laterTime += SECS_PER_DAY;
    }
    secs = laterTime - earlier.Time;
}

void IncDateTime(const DayStamp& from, DayStamp& to, int16_t days, int32_t secs) {
    if (from.Date == INVALID_DATE) {
        to = from;
        return;
    }
    int64_t date = int64_t{from.Date} + days;
    int64_t time = from.Time;
    if (secs < 0) {
        const int64_t back = -int64_t{secs};
        date -= back / SECS_PER_DAY;
        const int64_t rest = back % SECS_PER_DAY;
        if (time < rest) {
            time += SECS_PER_DAY;
            date -= 1;
        }
        time -= rest;
    } else {
        time += secs;
        date += time / SECS_PER_DAY;
        time %= SECS_PER_DAY;
    }
    to.Date = date < 0 || date >= INVALID_DATE ? INVALID_DATE : static_cast<DayNumber>(date);
    to.Time = static_cast<int32_t>(time);
}

void SecsToHMS(int32_t secs, int32_t& hours, uint8_t& minutes, uint8_t& seconds) {
    if (secs < 0) secs = 0;
    hours = secs / 3600;
    minutes = static_cast<uint8_t>((secs - 3600 * hours) / 60);
    seconds = static_cast<uint8_t>(secs % 60);
}

int32_t HMSToSecs(uint16_t hours, uint16_t minutes, uint16_t seconds) {
    return ((hours % 24) * 3600 + int32_t{minutes} * 60 + seconds) % SECS_PER_DAY;
}
