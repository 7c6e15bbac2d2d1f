#include "runtime/session/drop_line_table.h"

#include <algorithm>
#include <string_view>

#include "base/ascii_case.h"

namespace {

constexpr std::size_t SHOWN_VALUE_LENGTH = 40;   // of a bad value, in a message
constexpr std::size_t LONGEST_NUMBER = 10;       // digits; more cannot be in range

std::size_t Index(DropFact fact) { return static_cast<std::size_t>(fact); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// A bad value as a message shows it: printable characters only, cut short.
std::string Shown(std::string_view value) {
    std::string shown;
    for (char c : value) {
        if (static_cast<unsigned char>(c) >= ' ' && c != '\x7F') shown += c;
        if (shown.size() == SHOWN_VALUE_LENGTH) return "\"" + shown + "...\"";
    }
    return "\"" + shown + "\"";
}

bool Fail(std::string& fault, std::string text) {
    fault = std::move(text);
    return false;
}

// Digits only, within 0..highest.
bool ReadDigits(std::string_view digits, std::string_view whole, uint32_t highest, uint32_t& value,
                std::string& fault) {
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDigit))
        return Fail(fault, Shown(whole) + " is not a number");
    uint64_t number = 0;
    if (digits.size() <= LONGEST_NUMBER)
        for (char c : digits) number = number * 10 + static_cast<uint64_t>(c - '0');
    if (digits.size() > LONGEST_NUMBER || number > highest)
        return Fail(fault, Shown(whole) + " is out of range (0 to " + std::to_string(highest) + ")");
    value = static_cast<uint32_t>(number);
    return true;
}

bool ReadLeadingNumber(std::string_view line, uint32_t highest, uint32_t& value, std::string& fault) {
    const std::string_view text = Trimmed(line);
    const std::size_t digits = static_cast<std::size_t>(
        std::find_if_not(text.begin(), text.end(), IsDigit) - text.begin());
    if (digits == 0) return Fail(fault, Shown(line) + " does not start with a number");
    return ReadDigits(text.substr(0, digits), line, highest, value, fault);
}

// COMn or COMn:, n from 0 to 99.
bool ReadComPort(std::string_view line, uint32_t& value, std::string& fault) {
    std::string text = AsciiUpper(Trimmed(line));
    if (!text.empty() && text.back() == ':') text.pop_back();
    const bool named = text.size() > 3 && text.size() <= 5 && text.compare(0, 3, "COM") == 0;
    if (!named || !ReadDigits(std::string_view(text).substr(3), line, 99, value, fault))
        return Fail(fault, Shown(line) + " is not a COM port (COM0: to COM99:)");
    return true;
}

bool ReadGraphicsWord(std::string_view line, uint32_t& value, std::string& fault) {
    const std::string word = AsciiUpper(Trimmed(line));
    if (word == "GR" || word == "RIP") return value = 1, true;
    if (word == "NG" || word == "7E") return value = 0, true;
    return Fail(fault, Shown(line) + " is not a graphics mode (GR, RIP, NG or 7E)");
}

Text CleanWords(std::string_view line) {
    std::string kept;
    for (char c : line)
        if (static_cast<unsigned char>(c) >= ' ' && c != '\x7F') kept += c;
    return Text(Trimmed(kept)).Copy(1, FACT_TEXT_LENGTH);
}

bool DecodeLine(const DropLine& row, std::string_view line, DropValues& values, std::string& fault) {
    const std::size_t slot = Index(row.fact);
    uint32_t number = 0;
    bool read = true;
    switch (row.form) {
        case LineForm::Unread:
        case LineForm::Secret: return true;
        case LineForm::Words: values.texts[slot] = CleanWords(line); break;
        case LineForm::Number: read = ReadDigits(Trimmed(line), line, row.highest, number, fault); break;
        case LineForm::LeadingNumber: read = ReadLeadingNumber(line, row.highest, number, fault); break;
        case LineForm::ComPortName: read = ReadComPort(line, number, fault); break;
        case LineForm::GraphicsWord: read = ReadGraphicsWord(line, number, fault); break;
    }
    if (!read) return false;
    values.numbers[slot] = number;
    values.given[slot] = true;
    return true;
}

Text Joined(const Text& first, const Text& last) {
    if (last.Empty()) return first;
    if (first.Empty()) return last;
    return (first + " " + last).Copy(1, FACT_TEXT_LENGTH);
}

void SetConnection(const DropValues& values, CallerFacts& facts) {
    constexpr uint32_t SERIAL = 1, SOCKET = 2;
    if (values.Given(DropFact::CommType)) {
        const uint32_t type = values.Number(DropFact::CommType);
        facts.Connection = type == SOCKET   ? CallerConnection::InheritedSocket
                           : type == SERIAL ? CallerConnection::InheritedSerial
                                            : CallerConnection::Local;
        facts.Handle = static_cast<int>(values.Number(DropFact::Handle));
    } else if (values.Given(DropFact::ComPort) && values.Number(DropFact::ComPort) != 0) {
        facts.Connection = CallerConnection::ComPort;
        facts.ComPort = static_cast<int>(values.Number(DropFact::ComPort));
    } else {
        facts.Connection = CallerConnection::Local;
    }
}

}  // namespace

bool DecodeDropLines(std::span<const DropLine> table, const DropFileLines& lines, DropValues& values,
                     DropFault& fault) {
    for (const DropLine& row : table) {
        if (row.number > lines.Count()) {
            fault = {row.number, row.what,
                     "missing (the file has " + std::to_string(lines.Count()) + (lines.Count() == 1 ? " line)" : " lines)")};
            return false;
        }
        std::string text;
        if (!DecodeLine(row, lines.Line(row.number).View(), values, text)) {
            fault = {row.number, row.what, text};
            return false;
        }
    }
    return true;
}

CallerFacts CallerFactsFromValues(const DropValues& values, uint16_t nodeIfNotGiven) {
    CallerFacts facts;
    facts.RealName = Joined(values.Words(DropFact::RealName), values.Words(DropFact::RealLastName));
    facts.Alias = values.Words(DropFact::Alias);
    facts.City = values.Words(DropFact::City);
    facts.BoardName = values.Words(DropFact::BoardName);
    facts.SysopName = Joined(values.Words(DropFact::SysopName), values.Words(DropFact::SysopLastName));
    facts.SecurityLevel = static_cast<uint16_t>(values.Number(DropFact::SecurityLevel));
    facts.MinutesLeft = static_cast<uint16_t>(std::min<uint32_t>(values.Number(DropFact::MinutesLeft), MOST_MINUTES_LEFT));
    facts.Ansi = values.Number(DropFact::Ansi) != 0;
    facts.Node = values.Given(DropFact::Node) ? static_cast<uint16_t>(values.Number(DropFact::Node)) : nodeIfNotGiven;
    facts.BaudRate = static_cast<int32_t>(values.Number(DropFact::BaudRate));
    facts.ScreenRows = static_cast<uint16_t>(values.Number(DropFact::ScreenRows));
    SetConnection(values, facts);
    return facts;
}

uint64_t SecretLines(std::span<const DropLine> table) {
    uint64_t mask = 0;
    for (const DropLine& row : table)
        if (row.form == LineForm::Secret && row.number >= 1 && row.number <= 64) mask |= uint64_t{1} << (row.number - 1);
    return mask;
}

int LastLine(std::span<const DropLine> table) {
    int last = 0;
    for (const DropLine& row : table) last = std::max(last, row.number);
    return last;
}
