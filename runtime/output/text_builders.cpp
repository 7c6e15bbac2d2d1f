#include "runtime/output/text_builders.h"

#include <cstdio>

#include "base/ascii_case.h"
#include "platform/pc/clock.h"

namespace {

constexpr uint8_t NOON = 12;
constexpr std::size_t SHORT_NAME_LENGTH = 3;
// Far more places than a 255-character text can show; keeps the formatting
// buffer bounded whatever a caller asks for.
constexpr uint8_t MAX_DECIMALS = 60;


Text Repeated(char fill, std::size_t count) {
    Text text;
    for (std::size_t i = 0; i < count; ++i) text += fill;
    return text;
}

// Overwrites `target` from 1-based `position` with `source` (same length kept).
void Overlay(Text& target, std::size_t position, std::string_view source) {
    target.Delete(position, source.size());
    target.Insert(position, source);
}

// The year without its first two characters: 1995 gives 95, 2007 gives 07.
Text TwoDigitYear(uint16_t year) {
    const Text full = DecimalText(year);
    return full.Copy(3, full.Length());
}

Text ClockTime(const Text& hour, const dos::TimeOfDay& now) {
    return hour + ":" + TwoDigits(now.minute) + ":" + TwoDigits(now.second);
}

}  // namespace

std::string_view WeekdayName(unsigned dayOfWeek) {
    return dayOfWeek < WEEKDAY_NAMES.size() ? WEEKDAY_NAMES[dayOfWeek] : std::string_view();
}

std::string_view MonthName(unsigned month) {
    return (month >= 1 && month <= MONTH_NAMES.size()) ? MONTH_NAMES[month - 1] : std::string_view();
}

Text TimeText(char form) {
    const dos::TimeOfDay now = dos::GetTime();
    if (AsciiUpper(form) != 'U') return ClockTime(DecimalText(now.hour), now);
    if (now.hour > NOON) {
        const Text hour = DecimalText(now.hour - NOON);
        return ClockTime(hour.Length() == 1 ? " " + hour : hour, now) + " p.m.";
    }
    return ClockTime(DecimalText(now.hour), now) + (now.hour == NOON ? " p.m." : " a.m.");
}

Text DateText(char form) {
    const dos::Date today = dos::GetDate();
    const Text month = TwoDigits(today.month);
    const Text day = TwoDigits(today.day);
    switch (AsciiUpper(form)) {
        case 'L':
            return Text(WeekdayName(today.dayOfWeek)) + " " + MonthName(today.month) + " " +
                   DecimalText(today.day) + ", " + DecimalText(today.year);
        case 'M':
            return Text(WeekdayName(today.dayOfWeek).substr(0, SHORT_NAME_LENGTH)) + " " +
                   DecimalText(today.year) + "-" + month + "-" + day;
        case 'U':
            return month + "/" + day + "/" + TwoDigitYear(today.year);
        default:
            return TwoDigitYear(today.year) + "-" + month + "-" + day;
    }
}

Text TwoDigits(uint16_t number) {
    const Text digits = DecimalText(number);
    return number < 10 ? "0" + digits : digits;
}

Text LeftPart(const Text& text, std::size_t count) { return text.Copy(1, count); }

Text NumberText(int32_t number, uint8_t width) {
    const Text digits = DecimalText(number);
    if (digits.Length() >= width) return digits;
    return Repeated(' ', width - digits.Length()) + digits;
}

Text RealText(double number, uint8_t width, uint8_t decimals) {
    char buffer[512];
    const int places = decimals > MAX_DECIMALS ? MAX_DECIMALS : decimals;
    const int written = std::snprintf(buffer, sizeof buffer, "%*.*f", static_cast<int>(width), places, number);
    if (written <= 0) return {};
    const std::size_t length = static_cast<std::size_t>(written) < sizeof buffer ? static_cast<std::size_t>(written)
                                                                                  : sizeof buffer - 1;
    return Text(std::string_view(buffer, length));
}

Text FitText(const Text& text, uint8_t width, char fill) {
    Text field = Repeated(fill, width);
    Overlay(field, 1, text.Copy(1, width).View());
    return field;
}

Text CentreText(const Text& text, uint8_t width, char fill) {
    Text field = Repeated(fill, width);
    const std::size_t length = text.Length();
    if (length <= width) {
        Overlay(field, (width - length) / 2 + 1, text.View());
    } else {
        Overlay(field, 1, text.Copy((length - width) / 2 + 1, width).View());
    }
    return field;
}

int16_t TextToNumber(const Text& text) {
    std::size_t position = 1;
    while (text.At(position) == ' ') ++position;
    const bool negative = text.At(position) == '-';
    if (negative) ++position;
    if (position > text.Length()) return 0;               // empty, blanks only or a lone sign
    uint16_t value = 0;                                   // arithmetic modulo 2^16
    for (; position <= text.Length(); ++position) {
        const char c = text.At(position);
        if (c < '0' || c > '9') return 0;
        value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(c - '0'));
    }
    if (negative) value = static_cast<uint16_t>(0u - value);
    return static_cast<int16_t>(value);
}

Text UpperCase(const Text& text) { return Text(AsciiUpper(text.View())); }
