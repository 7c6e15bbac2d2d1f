/*
 * Replaces the colour codes in a text by ANSI sequences: a bar with two digits, or @X with two hex
 * characters. ExpandPipeCodes and ExpandAtCodes each scan once and build a new Text; when
 * Session.AnsiMode is off they remove the codes without putting anything in their place. Pipe
 * values are turned into colours by range, @X codes through a table and an index built from it at
 * compile time, and both can insert a host colour from Session.Host. The remaining functions
 * supply default host colours and strip control characters.
 */
#include "runtime/output/colour_codes.h"

#include <array>

#include "runtime/output/output_primitives.h"
#include "runtime/session/session_state.h"

namespace {

// Background digit 0..8 (8: black with blink) then foreground 0..F; 90 is a
// plain reset and 91..94 insert the host colours. Lower-case letters and
// 95..9F have no row, so such a code is removed without output.
constexpr AtColourRow AT_COLOUR_ROWS[] = {
    {"00", "\x1b[0m\x1b[0;30m", 0},
    {"01", "\x1b[0m\x1b[0;34m", 0},
    {"02", "\x1b[0m\x1b[0;32m", 0},
    {"03", "\x1b[0m\x1b[0;36m", 0},
    {"04", "\x1b[0m\x1b[0;31m", 0},
    {"05", "\x1b[0m\x1b[0;35m", 0},
    {"06", "\x1b[0m\x1b[0;33m", 0},
    {"07", "\x1b[0m\x1b[0;37m", 0},
    {"08", "\x1b[0m\x1b[1;30m", 0},
    {"09", "\x1b[0m\x1b[1;34m", 0},
    {"0A", "\x1b[0m\x1b[1;32m", 0},
    {"0B", "\x1b[0m\x1b[1;36m", 0},
    {"0C", "\x1b[0m\x1b[1;31m", 0},
    {"0D", "\x1b[0m\x1b[1;35m", 0},
    {"0E", "\x1b[0m\x1b[1;33m", 0},
    {"0F", "\x1b[0m\x1b[1;37m", 0},
    {"10", "\x1b[0;30;44m", 0},
    {"11", "\x1b[0;34;44m", 0},
    {"12", "\x1b[0;32;44m", 0},
    {"13", "\x1b[0;36;44m", 0},
    {"14", "\x1b[0;31;44m", 0},
    {"15", "\x1b[0;35;44m", 0},
    {"16", "\x1b[0;33;44m", 0},
    {"17", "\x1b[0;37;44m", 0},
    {"18", "\x1b[1;30;44m", 0},
    {"19", "\x1b[1;34;44m", 0},
    {"1A", "\x1b[1;32;44m", 0},
    {"1B", "\x1b[1;36;44m", 0},
    {"1C", "\x1b[1;31;44m", 0},
    {"1D", "\x1b[1;35;44m", 0},
    {"1E", "\x1b[1;33;44m", 0},
    {"1F", "\x1b[0;1;44m", 0},
    {"20", "\x1b[0;30;42m", 0},
    {"21", "\x1b[0;34;42m", 0},
    {"22", "\x1b[0;32;42m", 0},
    {"23", "\x1b[0;36;42m", 0},
    {"24", "\x1b[0;31;42m", 0},
    {"25", "\x1b[0;35;42m", 0},
    {"26", "\x1b[0;33;42m", 0},
    {"27", "\x1b[0;37;42m", 0},
    {"28", "\x1b[1;30;42m", 0},
    {"29", "\x1b[1;34;42m", 0},
    {"2A", "\x1b[1;32;42m", 0},
    {"2B", "\x1b[1;36;42m", 0},
    {"2C", "\x1b[1;31;42m", 0},
    {"2D", "\x1b[1;35;42m", 0},
    {"2E", "\x1b[1;33;42m", 0},
    {"2F", "\x1b[0;1;42m", 0},
    {"30", "\x1b[0;30;46m", 0},
    {"31", "\x1b[0;34;46m", 0},
    {"32", "\x1b[0;32;46m", 0},
    {"33", "\x1b[0;36;46m", 0},
    {"34", "\x1b[0;31;46m", 0},
    {"35", "\x1b[0;35;46m", 0},
    {"36", "\x1b[0;33;46m", 0},
    {"37", "\x1b[0;37;46m", 0},
    {"38", "\x1b[1;30;46m", 0},
    {"39", "\x1b[1;34;46m", 0},
    {"3A", "\x1b[1;32;46m", 0},
    {"3B", "\x1b[1;36;46m", 0},
    {"3C", "\x1b[1;31;46m", 0},
    {"3D", "\x1b[1;35;46m", 0},
    {"3E", "\x1b[1;33;46m", 0},
    {"3F", "\x1b[0;1;46m", 0},
    {"40", "\x1b[0;30;41m", 0},
    {"41", "\x1b[0;34;41m", 0},
    {"42", "\x1b[0;32;41m", 0},
    {"43", "\x1b[0;36;41m", 0},
    {"44", "\x1b[0;31;41m", 0},
    {"45", "\x1b[0;35;41m", 0},
    {"46", "\x1b[0;33;41m", 0},
    {"47", "\x1b[0;37;41m", 0},
    {"48", "\x1b[1;30;41m", 0},
    {"49", "\x1b[1;34;41m", 0},
    {"4A", "\x1b[1;32;41m", 0},
    {"4B", "\x1b[1;36;41m", 0},
    {"4C", "\x1b[1;31;41m", 0},
    {"4D", "\x1b[1;35;41m", 0},
    {"4E", "\x1b[1;33;41m", 0},
    {"4F", "\x1b[0;1;41m", 0},
    {"50", "\x1b[0;30;45m", 0},
    {"51", "\x1b[0;34;45m", 0},
    {"52", "\x1b[0;32;45m", 0},
    {"53", "\x1b[0;36;45m", 0},
    {"54", "\x1b[0;31;45m", 0},
    {"55", "\x1b[0;35;45m", 0},
    {"56", "\x1b[0;33;45m", 0},
    {"57", "\x1b[0;37;45m", 0},
    {"58", "\x1b[1;30;45m", 0},
    {"59", "\x1b[1;34;45m", 0},
    {"5A", "\x1b[1;32;45m", 0},
    {"5B", "\x1b[1;36;45m", 0},
    {"5C", "\x1b[1;31;45m", 0},
    {"5D", "\x1b[1;35;45m", 0},
    {"5E", "\x1b[1;33;45m", 0},
    {"5F", "\x1b[0;1;45m", 0},
    {"60", "\x1b[0;30;43m", 0},
    {"61", "\x1b[0;34;43m", 0},
    {"62", "\x1b[0;32;43m", 0},
    {"63", "\x1b[0;36;43m", 0},
    {"64", "\x1b[0;31;43m", 0},
    {"65", "\x1b[0;35;43m", 0},
    {"66", "\x1b[0;33;43m", 0},
    {"67", "\x1b[0;37;43m", 0},
    {"68", "\x1b[1;30;43m", 0},
    {"69", "\x1b[1;34;43m", 0},
    {"6A", "\x1b[1;32;43m", 0},
    {"6B", "\x1b[1;36;43m", 0},
    {"6C", "\x1b[1;31;43m", 0},
    {"6D", "\x1b[1;35;43m", 0},
    {"6E", "\x1b[1;33;43m", 0},
    {"6F", "\x1b[0;1;43m", 0},
    {"70", "\x1b[0;30;47m", 0},
    {"71", "\x1b[0;34;47m", 0},
    {"72", "\x1b[0;32;47m", 0},
    {"73", "\x1b[0;36;47m", 0},
    {"74", "\x1b[0;31;47m", 0},
    {"75", "\x1b[0;35;47m", 0},
    {"76", "\x1b[0;33;47m", 0},
    {"77", "\x1b[0;37;47m", 0},
    {"78", "\x1b[1;30;47m", 0},
    {"79", "\x1b[1;34;47m", 0},
    {"7A", "\x1b[1;32;47m", 0},
    {"7B", "\x1b[1;36;47m", 0},
    {"7C", "\x1b[1;31;47m", 0},
    {"7D", "\x1b[1;35;47m", 0},
    {"7E", "\x1b[1;33;47m", 0},
    {"7F", "\x1b[0;1;47m", 0},
    {"80", "\x1b[0;30m\x1b[5m", 0},
    {"81", "\x1b[0;34m\x1b[5m", 0},
    {"82", "\x1b[0;32m\x1b[5m", 0},
    {"83", "\x1b[0;36m\x1b[5m", 0},
    {"84", "\x1b[0;31m\x1b[5m", 0},
    {"85", "\x1b[0;35m\x1b[5m", 0},
    {"86", "\x1b[0;33m\x1b[5m", 0},
    {"87", "\x1b[0;37m\x1b[5m", 0},
    {"88", "\x1b[1;30m\x1b[5m", 0},
    {"89", "\x1b[0;34m\x1b[5m", 0},
    {"8A", "\x1b[0;32m\x1b[5m", 0},
    {"8B", "\x1b[0;36m\x1b[5m", 0},
    {"8C", "\x1b[0;31m\x1b[5m", 0},
    {"8D", "\x1b[0;35m\x1b[5m", 0},
    {"8E", "\x1b[0;33m\x1b[5m", 0},
    {"8F", "\x1b[0;37m\x1b[5m", 0},
    {"90", "\x1b[00m", 0},
    {"91", nullptr, 1},
    {"92", nullptr, 2},
    {"93", nullptr, 3},
    {"94", nullptr, 4},
};
// Nine background digits with sixteen foregrounds make 144 rows, and 90 to 94 add five. A row lost
// or added by mistake stops the build.
static_assert(std::size(AT_COLOUR_ROWS) == 149);

// Marks "no value" for hex digits, pipe codes and index entries alike; it cannot clash with a real
// one, as those start at 0.
constexpr int NO_ROW = -1;
constexpr int HEX_DIGITS = 16;

constexpr int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return NO_ROW;  // lower case never matches a row
}

// 4A gives 4 * 16 + 10 = 74. The first character must be a decimal digit and the second must have
// a hex value: with a lower-case a, 4a would give 4 * 16 - 1 = 63, the key of 3F, and 0a would
// give -1.
constexpr int IndexKey(char first, char second) { return (first - '0') * HEX_DIGITS + HexValue(second); }

// Row number by code, for codes whose second character is an upper-case
// hex digit; built from the table so the table stays the one source.
constexpr auto AT_ROW_INDEX = [] {
    // Ten first digits with sixteen second ones make 160 entries. They are filled with NO_ROW
    // because 0 is a real row, the one for code 00.
    std::array<int, 10 * HEX_DIGITS> index{};
    index.fill(NO_ROW);
    for (int row = 0; row < static_cast<int>(std::size(AT_COLOUR_ROWS)); ++row) {
        // The row is found by its code, not by its place, so the table may be reordered without
        // changing a lookup.
        index[IndexKey(AT_COLOUR_ROWS[row].code[0], AT_COLOUR_ROWS[row].code[1])] = row;
    }
    return index;
}();

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexLetter(char c) { return (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// A pipe code's value 0..59, or NO_ROW when the bar at `at` starts none.
int PipeCodeAt(std::string_view s, std::size_t at) {
    // A bar with fewer than two characters after it is ordinary text.
    if (at + 2 >= s.size()) return NO_ROW;
    const char tens = s[at + 1], units = s[at + 2];
    // |60 is no code and stays visible, whereas |59 is a code without a colour and disappears.
    if (tens < '0' || tens > '5' || !IsDigit(units)) return NO_ROW;
    return (tens - '0') * 10 + (units - '0');
}

void AppendPipeColour(Text& out, int value) {
    // Values 0 to 15 serve directly as the attribute.
    if (value <= 15) {
        out += ColourSequence(static_cast<uint8_t>(value));
    } else if (value >= 20 && value <= 35) {
        // The same sixteen colours with bit 7 set: |20 gives attribute 128 and |35 gives 143.
        out += ColourSequence(static_cast<uint8_t>(value - 20 + 128));
    } else if (value >= 40 && value <= 47) {
        // Only the background is set here, |40 to |47 giving colours 0 to 7. The closing m is
        // added by hand, as in ColourSequence.
        out += AnsiBackground(static_cast<uint8_t>(value - 40), false) + 'm';
    } else if (value >= 51 && value <= 54) {
        // |51 to |54 stand for host colours 1 to 4.
        out += Session.Host.HostColour(value - 50);
    }
    // 16..19, 36..39, 48..50 and 55..59 are codes without a colour.
}

bool IsAtCodeAt(std::string_view s, std::size_t at) {
    // A code takes four characters, as in @X1F, so an @ with fewer than three after it is text.
    if (at + 3 >= s.size()) return false;
    const char x = s[at + 1], first = s[at + 2], second = s[at + 3];
    // Lower-case hex letters are accepted here although no row has them. That makes @X1f a code,
    // which is removed, and not text, which would be shown.
    return (x == 'X' || x == 'x') && IsDigit(first) && (IsDigit(second) || IsHexLetter(second));
}

void AppendAtColour(Text& out, char first, char second) {
    const int key = HexValue(second);
    // Must come before the lookup: without a hex value IndexKey would yield the key of another
    // code or one before the start of the index.
    if (key == NO_ROW) return;
    const int row = AT_ROW_INDEX[IndexKey(first, second)];
    if (row == NO_ROW) return;
    const AtColourRow& entry = AT_COLOUR_ROWS[row];
    // Rows without a sequence are the host colours: 92 has hostColour 2 and takes whatever
    // Session.Host holds for it at this moment.
    out += entry.sequence ? Text(entry.sequence) : Session.Host.HostColour(entry.hostColour);
}

constexpr uint8_t FIRST_PRINTABLE = 32;
constexpr uint8_t DEL = 127;
constexpr uint8_t SINGLE_BYTE_CSI = 155;

}  // namespace

// One pass from the front: every bar either starts a code, which is replaced,
// or is copied as text, and scanning goes on after it (so ||07 keeps a bar).
void ExpandPipeCodes(Text& text) {
    const std::string_view s = text.View();
    Text out;
    std::size_t at = 0;
    // A sequence is longer than its code, so the result can fill up before the input ends; what is
    // left of the input is then dropped.
    while (at < s.size() && out.Length() < Text::kMaxLength) {
        const int value = s[at] == '|' ? PipeCodeAt(s, at) : NO_ROW;
        // In ||07 the first bar is followed by a bar, not a digit, and is copied; the second
        // starts code 07.
        if (value == NO_ROW) {
            out += s[at++];
            continue;
        }
        if (Session.AnsiMode) AppendPipeColour(out, value);
        at += 3;
    }
    // Assigned only after the scan, so the loop reads the unchanged input throughout.
    text = out;
}

void ExpandAtCodes(Text& text) {
    const std::string_view s = text.View();
    Text out;
    std::size_t at = 0;
    while (at < s.size() && out.Length() < Text::kMaxLength) {
        // An @ that starts no code, as in a mail address, is copied and the scan moves on by one
        // character.
        if (s[at] != '@' || !IsAtCodeAt(s, at)) {
            out += s[at++];
            continue;
        }
        if (Session.AnsiMode) AppendAtColour(out, s[at + 2], s[at + 3]);
        // Skips the @, the X and both colour characters, even when the code had no row and gave no
        // output.
        at += 4;
    }
    text = out;
}

// The span refers to the constant table itself, so it stays valid for the whole run of the
// program.
std::span<const AtColourRow> AtColourTable() { return AT_COLOUR_ROWS; }

Text ColourSequence(uint8_t attribute) { return AnsiForeground(attribute) + 'm'; }

// Numbers 1 to 4 give attributes 7, 9, 15 and 1; any other number gives an empty Text.
Text DefaultHostColour(int number) {
    constexpr uint8_t DEFAULT_ATTRIBUTES[] = {7, 9, 15, 1};
    if (number < 1 || number > 4) return {};
    return ColourSequence(DEFAULT_ATTRIBUTES[number - 1]);
}

// Puts the default sequence in all four host colours, so it belongs before any settings that are
// meant to replace them.
void FillDefaultHostColours(HostConfig& host) {
    for (int number = 1; number <= 4; ++number) host.SetHostColour(number, DefaultHostColour(number));
}

Text StripControlCharacters(const Text& text) {
    Text out;
    for (char c : text.View()) {
        // Where char is signed, bytes from 128 up are negative and would fail the comparison with
        // 32; the cast keeps accented letters and line-drawing characters.
        const auto byte = static_cast<uint8_t>(c);
        // Drops 0 to 31, which takes in ESC, tab and line ends, as well as 127 and 155, which some
        // terminals read as ESC [. Only the control byte itself goes: ESC [0m leaves [0m as text.
        if (byte >= FIRST_PRINTABLE && byte != DEL && byte != SINGLE_BYTE_CSI) out += c;
    }
    return out;
}
