// Small text builders shared by the runtime: the time of day and the date in
// the few fixed forms the messages and macros use, numbers as decimal text,
// texts fitted into fixed-width fields, and the weekday and month names.
// Every result is a Text, so it is cut at 255 characters like any other.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/text.h"

// Index 0 is Sunday, as the clock numbers the days of the week.
inline constexpr std::array<std::string_view, 7> WEEKDAY_NAMES = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday",
};
// Index 0 is January (month 1).
inline constexpr std::array<std::string_view, 12> MONTH_NAMES = {
    "January", "February", "March", "April", "May", "June",
    "July", "August", "September", "October", "November", "December",
};

// Names by the clock's numbering; a number outside the table gives "".
std::string_view WeekdayName(unsigned dayOfWeek);   // 0 = Sunday
std::string_view MonthName(unsigned month);         // 1 = January

// The time of day now. Form "U" (either case): 12-hour with " a.m." or
// " p.m." (1 to 9 in the afternoon get a leading blank); any other form:
// 24-hour H:MM:SS without a leading zero on the hour.
Text TimeText(char form);
// Today's date. "L": Monday March 6, 1995; "M": Mon 1995-03-06;
// "U": 03/06/95; any other form: 95-03-06. Letters in either case.
Text DateText(char form);

// Decimal, with a leading "0" below 10.
Text TwoDigits(uint16_t number);
// The first `count` characters (the whole text when it is shorter).
Text LeftPart(const Text& text, std::size_t count);
// Decimal, right-aligned with blanks in `width` characters; never cut.
Text NumberText(int32_t number, uint8_t width);
// Fixed point with `decimals` places, right-aligned in `width`; never cut
// (beyond the 255-character limit of every text).
Text RealText(double number, uint8_t width, uint8_t decimals);
// Exactly `width` characters: the text from the left, cut or filled with `fill`.
Text FitText(const Text& text, uint8_t width, char fill);
// Exactly `width` characters: a shorter text centred in `fill` characters,
// a longer one cut to its middle `width` characters.
Text CentreText(const Text& text, uint8_t width, char fill);
// Value of a decimal text: leading blanks skipped, an optional "-"; 0 for an
// empty text, a lone sign or any other character. Digits beyond the 16-bit
// range keep their low 16 bits, read as a signed number.
int16_t TextToNumber(const Text& text);
// "a".."z" to "A".."Z"; every other byte (CP437 letters too) unchanged.
Text UpperCase(const Text& text);
