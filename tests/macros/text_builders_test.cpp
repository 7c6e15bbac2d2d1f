// The shared text builders: clock texts in every form at the hours where the
// 12-hour form turns over, numbers, fitted and centred fields, and the
// decimal reader.
#include "runtime/output/text_builders.h"

#include <gtest/gtest.h>

#include "macro_fixture.h"

namespace {

// Tables of inputs and exact expected texts are run through builders that return their result, so
// most tests need no preparation. The clock texts are the exception: they depend on a shared
// clock, which each row freezes at its own moment before asking for a text. This fixture lets the
// clock run again after each test, also after a failed one, so that a frozen time does not leak
// into other tests.
class ClockTexts : public ::testing::Test {
protected:
    void TearDown() override { ThawClock(); }
};

TEST_F(ClockTexts, TimeInBothForms) {
    // The 12-hour form shows the hour after midnight as 0, not 12, while noon stays 12. From 13
    // on, 12 is subtracted and a single digit is padded with a space: 13:05 gives " 1:05". Morning
    // hours get no such space.
    const struct {
        const char* clock;
        const char* twelveHour;
        const char* twentyFourHour;
    } cases[] = {
        {"2024-01-02 00:00:00", "0:00:00 a.m.", "0:00:00"},
        {"2024-01-02 00:30:05", "0:30:05 a.m.", "0:30:05"},
        {"2024-01-02 09:05:07", "9:05:07 a.m.", "9:05:07"},
        {"2024-01-02 11:59:59", "11:59:59 a.m.", "11:59:59"},
        {"2024-01-02 12:00:00", "12:00:00 p.m.", "12:00:00"},
        {"2024-01-02 12:30:05", "12:30:05 p.m.", "12:30:05"},
        {"2024-01-02 13:05:00", " 1:05:00 p.m.", "13:05:00"},
        {"2024-01-02 21:09:01", " 9:09:01 p.m.", "21:09:01"},
        {"2024-01-02 22:00:00", "10:00:00 p.m.", "22:00:00"},
        {"2024-01-02 23:59:59", "11:59:59 p.m.", "23:59:59"},
    };
    for (const auto& c : cases) {
        FreezeClockAt(c.clock);
        EXPECT_EQ(TimeText('U'), c.twelveHour) << c.clock;
        EXPECT_EQ(TimeText('u'), c.twelveHour) << c.clock;
        EXPECT_EQ(TimeText('E'), c.twentyFourHour) << c.clock;
        EXPECT_EQ(TimeText('x'), c.twentyFourHour) << c.clock;
    }
}

TEST_F(ClockTexts, DateInEveryForm) {
    // The long form writes the day without a leading zero, the others use two digits. Two-digit
    // years are the last two digits, so 2007 becomes 07.
    const struct {
        const char* clock;
        const char* longForm;
        const char* shortForm;
        const char* usForm;
        const char* otherForm;
    } cases[] = {
        {"2023-01-01 12:00:00", "Sunday January 1, 2023", "Sun 2023-01-01", "01/01/23", "23-01-01"},
        {"1995-03-06 08:00:00", "Monday March 6, 1995", "Mon 1995-03-06", "03/06/95", "95-03-06"},
        {"2007-12-29 23:59:59", "Saturday December 29, 2007", "Sat 2007-12-29", "12/29/07", "07-12-29"},
        {"2024-09-18 00:00:00", "Wednesday September 18, 2024", "Wed 2024-09-18", "09/18/24", "24-09-18"},
    };
    for (const auto& c : cases) {
        FreezeClockAt(c.clock);
        EXPECT_EQ(DateText('L'), c.longForm) << c.clock;
        EXPECT_EQ(DateText('l'), c.longForm) << c.clock;
        EXPECT_EQ(DateText('M'), c.shortForm) << c.clock;
        EXPECT_EQ(DateText('U'), c.usForm) << c.clock;
        EXPECT_EQ(DateText('E'), c.otherForm) << c.clock;
        // A zero character is no known form letter and gives the same text as 'E'.
        EXPECT_EQ(DateText('\0'), c.otherForm) << c.clock;
    }
}

TEST(NumberTexts, DigitsAndWidths) {
    EXPECT_EQ(TwoDigits(0), "00");
    EXPECT_EQ(TwoDigits(7), "07");
    EXPECT_EQ(TwoDigits(10), "10");
    // Two digits is a minimum: a larger number is written in full and not cut.
    EXPECT_EQ(TwoDigits(65535), "65535");

    // The width is a minimum too, and the sign counts towards it: -5 in 4 gets two spaces. The
    // lowest value is written as a subtraction because 2147483648 does not fit in an int.
    const struct {
        int32_t number;
        uint8_t width;
        const char* text;
    } cases[] = {
        {42, 5, "   42"}, {123, 2, "123"}, {0, 0, "0"}, {-5, 4, "  -5"},
        {-2147483647 - 1, 3, "-2147483648"}, {7, 1, "7"},
    };
    for (const auto& c : cases) EXPECT_EQ(NumberText(c.number, c.width), c.text) << c.number << " in " << int(c.width);
    EXPECT_EQ(NumberText(1, 255).Length(), 255u);
}

TEST(NumberTexts, RealsInFixedPoint) {
    EXPECT_EQ(RealText(3.14159, 8, 2), "    3.14");
    EXPECT_EQ(RealText(-1.25, 0, 1), "-1.2");   // binary -1.25 rounds to even
    EXPECT_EQ(RealText(1234.5678, 2, 1), "1234.6");
    EXPECT_EQ(RealText(7.0, 3, 0), "  7");
    EXPECT_EQ(RealText(0.001, 0, 3), "0.001");
    // 1e300 has 301 digits before the point; with the point and 255 decimals that makes 557
    // characters, far more than a text holds.
    EXPECT_EQ(RealText(1e300, 0, 255).Length(), 255u);   // cut, never overrun
}

TEST(FieldTexts, FitAndCentre) {
    // Fitting keeps the left end. Centring shares the difference between both sides and gives the
    // odd one to the right: "abc" in 6 has three to fill, one left and two right. Cutting works
    // alike: "abcdefg" in 2 loses two on the left and three on the right, leaving "cd".
    const struct {
        const char* text;
        uint8_t width;
        char fill;
        const char* fitted;
        const char* centred;
    } cases[] = {
        {"Ann", 5, '*', "Ann**", "*Ann*"},
        {"Annabel", 5, '*', "Annab", "nnabe"},
        {"ab", 6, '-', "ab----", "--ab--"},
        {"abcdef", 2, '-', "ab", "cd"},
        {"abc", 6, '.', "abc...", ".abc.."},
        {"abcdefg", 2, '.', "ab", "cd"},
        {"", 3, '_', "___", "___"},
        {"abc", 0, '_', "", ""},
        {"abc", 3, '_', "abc", "abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FitText(c.text, c.width, c.fill), c.fitted) << c.text << " in " << int(c.width);
        EXPECT_EQ(CentreText(c.text, c.width, c.fill), c.centred) << c.text << " in " << int(c.width);
    }
    // 255 is the largest width the parameter can hold, where 8-bit arithmetic such as width plus
    // one would wrap to 0.
    EXPECT_EQ(FitText("x", 255, ' ').Length(), 255u);
    EXPECT_EQ(CentreText(Text(std::string(255, 'c')), 255, ' ').Length(), 255u);
    // Unlike FitText, a longer width adds no padding.
    EXPECT_EQ(LeftPart("Annabel", 3), "Ann");
    EXPECT_EQ(LeftPart("Ann", 10), "Ann");
    EXPECT_EQ(LeftPart("Ann", 0), "");
}

TEST(TextToNumber, DecimalTextsAndEverythingElse) {
    // Leading spaces are skipped, but any other character that is not part of the number, even a
    // trailing space, makes the result 0, the same as a real zero. Large values wrap to 16 bits:
    // 70000 - 65536 = 4464. The twenty nines are one less than a multiple of 65536 and so give -1.
    const struct {
        const char* text;
        int16_t value;
    } cases[] = {
        {"", 0}, {"0", 0}, {"42", 42}, {"   42", 42}, {"-17", -17}, {"007", 7},
        {"12x", 0}, {"7 ", 0}, {"x7", 0}, {"-", 0}, {"   ", 0}, {"+5", 0}, {"--5", 0}, {"4 2", 0},
        {"32767", 32767}, {"32768", -32768}, {"-32768", -32768}, {"65535", -1}, {"65536", 0},
        {"70000", 4464}, {"99999999999999999999", -1}, {"\xB3", 0}, {"\t5", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(TextToNumber(c.text), c.value) << '"' << c.text << '"';
}

TEST(UpperCase, OnlyAsciiLettersChange) {
    EXPECT_EQ(UpperCase("abc XYZ 019 @user@"), "ABC XYZ 019 @USER@");
    // The backquote is 0x60, just before 'a', and the brace is 0x7B, just after 'z', so a range
    // that is off by one would change them.
    EXPECT_EQ(UpperCase("\x84\x94\xE1{}`"), "\x84\x94\xE1{}`");   // CP437 letters and neighbours of a..z
}

}  // namespace
