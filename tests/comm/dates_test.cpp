// Day numbers, stamps and seconds of the day: the 1900 special cases, the
// ends of the range, every day number there and back, and moves and
// differences that borrow or carry a day.
#include <gtest/gtest.h>

#include <limits>

#include "comm/dates.h"

namespace {

TEST(Calendar, LeapYearsAndMonthLengths) {
    struct Leap { uint16_t year; bool leap; };
    for (const Leap c : {Leap{1900, false}, Leap{2000, true}, Leap{1996, true}, Leap{4000, false}, Leap{1999, false},
                         Leap{2100, false}, Leap{2400, true}}) {
        EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year;
    }
    struct Month { uint8_t month; uint16_t year; uint8_t days; };
    for (const Month c : {Month{2, 1900, 28}, Month{2, 2000, 29}, Month{2, 0, 28}, Month{2, 96, 29}, Month{4, 2000, 30},
                          Month{12, 2000, 31}, Month{0, 2000, 0}, Month{13, 2000, 0}}) {
        EXPECT_EQ(DaysInMonth(c.month, c.year), c.days) << int(c.month) << "/" << c.year;
    }
}

TEST(DayNumbers, FromDayMonthYear) {
    struct Case { uint8_t day, month; uint16_t year; DayNumber date; };
    const Case cases[] = {
        {1, 1, 1900, 0},        {31, 1, 1900, 30},        {1, 2, 1900, 31},     {28, 2, 1900, 58},
        {29, 2, 1900, INVALID_DATE}, {1, 3, 1900, 59},   {1, 1, 2000, 36524},  {29, 2, 2000, 36583},
        {1, 3, 2000, 36584},    {31, 12, 2078, 65378},    {1, 1, 2079, INVALID_DATE},
        {31, 12, 1899, INVALID_DATE}, {0, 1, 2000, INVALID_DATE}, {31, 4, 2000, INVALID_DATE},
        {1, 13, 2000, INVALID_DATE}, {1, 1, 0, 0},       {1, 1, 99, 36159},    {29, 2, 0, INVALID_DATE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DMYToDate(c.day, c.month, c.year), c.date) << int(c.day) << "." << int(c.month) << "." << c.year;
    }
}

TEST(DayNumbers, EveryDayNumberGoesThereAndBack) {
    uint8_t day = 0, month = 0;
    uint16_t year = 0;
    for (uint32_t date = 0; date <= 65378; ++date) {
        DateToDMY(static_cast<DayNumber>(date), day, month, year);
        ASSERT_TRUE(ValidDate(day, month, year)) << date;
        ASSERT_EQ(DMYToDate(day, month, year), date) << int(day) << "." << int(month) << "." << year;
    }
    EXPECT_EQ(day, 31);
    EXPECT_EQ(month, 12);
    EXPECT_EQ(year, 2078);
    DateToDMY(58, day, month, year);
    EXPECT_EQ(day * 10000 + month * 100 + (year - 1900), 280200);
    DateToDMY(59, day, month, year);
    EXPECT_EQ(day * 10000 + month * 100 + (year - 1900), 10300);
    DateToDMY(INVALID_DATE, day, month, year);
    EXPECT_EQ(day + month + year, 0);
}

TEST(DayStamps, DifferenceInEitherOrderBorrowsADay) {
    struct Case { DayStamp a, b; int32_t days, secs; };
    const Case cases[] = {
        {{10, 100}, {12, 50}, 1, 86350},
        {{12, 50}, {10, 100}, 1, 86350},
        {{10, 0}, {10, 86399}, 0, 86399},
        {{7, 7}, {7, 7}, 0, 0},
        {{25567, 0}, {36524, 0}, 10957, 0},  // 1 January 1970 to 1 January 2000
    };
    for (const Case& c : cases) {
        int32_t days = -1, secs = -1;
        DateTimeDiff(c.a, c.b, days, secs);
        EXPECT_EQ(days, c.days) << c.a.Date << ":" << c.a.Time << " " << c.b.Date << ":" << c.b.Time;
        EXPECT_EQ(secs, c.secs) << c.a.Date << ":" << c.a.Time << " " << c.b.Date << ":" << c.b.Time;
    }
}

TEST(DayStamps, MovesBorrowAndCarryAndNeverWrapIntoAWrongDate) {
    struct Case { DayStamp from; int16_t days; int32_t secs; DayStamp to; };
    const Case cases[] = {
        {{10, 100}, 0, -200, {9, 86300}},
        {{10, 100}, 0, -(2 * 86400 + 50), {8, 50}},
        {{10, 100}, 0, -100, {10, 0}},
        {{10, 86000}, 0, 1000, {11, 600}},
        {{10, 0}, 5, 0, {15, 0}},
        {{10, 0}, -3, 3600, {7, 3600}},
        {{30000, 20000}, 0, std::numeric_limits<int32_t>::min(), {5145, 8352}},
        {{100, 86399}, 0, std::numeric_limits<int32_t>::max(), {24956, 11646}},
        {{0, 0}, 0, -1, {INVALID_DATE, 86399}},
        {{65534, 86399}, 0, 1, {INVALID_DATE, 0}},
        {{2, 0}, -3, 0, {INVALID_DATE, 0}},
        {{INVALID_DATE, 5}, 1, 1, {INVALID_DATE, 5}},
    };
    for (const Case& c : cases) {
        DayStamp to{1, 1};
        IncDateTime(c.from, to, c.days, c.secs);
        EXPECT_EQ(to.Date, c.to.Date) << c.from.Date << ":" << c.from.Time << " by " << c.days << "d " << c.secs << "s";
        EXPECT_EQ(to.Time, c.to.Time) << c.from.Date << ":" << c.from.Time << " by " << c.days << "d " << c.secs << "s";
    }
    DayStamp same{10, 100};
    IncDateTime(same, same, 1, 10);  // result and source may be one variable
    EXPECT_EQ(same.Date, 11);
    EXPECT_EQ(same.Time, 110);
}

TEST(SecondsOfTheDay, SplitAndJoin) {
    struct Split { int32_t secs; int32_t h; uint8_t m, s; };
    for (const Split c : {Split{-1, 0, 0, 0}, Split{-3600, 0, 0, 0}, Split{0, 0, 0, 0}, Split{3661, 1, 1, 1},
                          Split{86399, 23, 59, 59}, Split{90000, 25, 0, 0}}) {
        int32_t h = -1;
        uint8_t m = 99, s = 99;
        SecsToHMS(c.secs, h, m, s);
        EXPECT_EQ(h, c.h) << c.secs;
        EXPECT_EQ(m, c.m) << c.secs;
        EXPECT_EQ(s, c.s) << c.secs;
    }
    struct Join { uint16_t h, m, s; int32_t secs; };
    for (const Join c : {Join{25, 0, 0, 3600}, Join{23, 59, 59, 86399}, Join{23, 59, 61, 1}, Join{1, 2, 3, 3723},
                         Join{0, 1440, 1, 1}}) {
        EXPECT_EQ(HMSToSecs(c.h, c.m, c.s), c.secs) << c.h << ":" << c.m << ":" << c.s;
    }
}

}  // namespace
