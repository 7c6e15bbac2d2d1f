// Line tables: how each line of a text drop file is read, as data. A format
// is a table of rows (line number, what the line holds, how it is written,
// which fact it gives); DecodeDropLines reads any format's lines by its table
// and CallerFactsFromValues turns what was read into the session's facts, so
// a new format needs only its table.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "base/text.h"
#include "runtime/session/caller_facts.h"
#include "runtime/session/drop_file_lines.h"

// How a line is written.
enum class LineForm : uint8_t {
    Unread,         // present, but not read
    Secret,         // present, never kept (a password)
    Number,         // a decimal number within the row's bounds, blanks around it allowed
    LeadingNumber,  // a decimal number at the line's start, anything after it ("19200 BAUD,N,8,1")
    ComPortName,    // COMn or COMn: in either case; COM0 is a local log-on
    GraphicsWord,   // GR or RIP: ANSI; NG or 7E: none
    Words,          // a text, control characters removed, blanks around it dropped
};

// What a line tells.
enum class DropFact : uint8_t {
    None,
    CommType,        // 0 local, 1 serial, 2 telnet (a socket)
    Handle,          // the inherited descriptor of comm types 1 and 2
    ComPort,         // COMn
    BaudRate,
    Node,
    RealName,
    RealLastName,    // joined to RealName with a blank
    Alias,
    City,
    SecurityLevel,
    MinutesLeft,
    Ansi,            // a graphics word, or a number that is 0 for none
    ScreenRows,
    BoardName,
    SysopName,
    SysopLastName,   // joined to SysopName with a blank
    Count,
};

struct DropLine {
    int number;            // from 1
    const char* what;      // named in messages: "security level"
    LineForm form;
    DropFact fact = DropFact::None;
    uint32_t highest = 0;  // numbers: the largest value taken (the smallest is 0)
};

// A file's fault: the line it is on (0: the file as a whole), what that
// line holds, and what is wrong.
struct DropFault {
    int line = 0;
    std::string what;
    std::string text;
};

// What the lines gave, fact by fact.
struct DropValues {
    std::array<uint32_t, static_cast<std::size_t>(DropFact::Count)> numbers{};
    std::array<Text, static_cast<std::size_t>(DropFact::Count)> texts{};
    std::array<bool, static_cast<std::size_t>(DropFact::Count)> given{};

    bool Given(DropFact fact) const { return given[static_cast<std::size_t>(fact)]; }
    uint32_t Number(DropFact fact) const { return numbers[static_cast<std::size_t>(fact)]; }
    const Text& Words(DropFact fact) const { return texts[static_cast<std::size_t>(fact)]; }
};

// Reads every row of `table` from `lines`; the first row whose line is
// missing or not written as the row says gives `fault`.
bool DecodeDropLines(std::span<const DropLine> table, const DropFileLines& lines, DropValues& values,
                     DropFault& fault);

// The session's facts from what the lines gave. The connection: a comm type
// with its handle where the format has one, else the COM port (COM0 local).
// A format without a node line gives `nodeIfNotGiven` (the -N switch).
CallerFacts CallerFactsFromValues(const DropValues& values, uint16_t nodeIfNotGiven);

// The mask of a table's secret lines, for DropFileLines.
uint64_t SecretLines(std::span<const DropLine> table);
// The last line a table reads.
int LastLine(std::span<const DropLine> table);
