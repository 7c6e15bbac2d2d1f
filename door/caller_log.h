// CallerTable: the ten newest records of the host's caller log LASTCALL.DAT
// turned into display texts, oldest of the ten in row 1. Rows that receive
// no record stay empty.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "base/record_bytes.h"
#include "base/text.h"

inline constexpr int CALLER_ROWS = 10;
inline constexpr int FLAG_COLUMNS = 7;
inline constexpr std::size_t CALLER_TEXT_LENGTH = 20;
inline constexpr char CALLER_LOG_FILE[] = "LASTCALL.DAT";

struct CallerRow {
    Text NameText;
    Text SecondText;
    Text ThirdText;
    Text NumberText;
    std::array<Text, FLAG_COLUMNS> FlagTexts;   // in screen order

    bool operator==(const CallerRow&) const = default;
};

using CallerTableRows = std::array<CallerRow, CALLER_ROWS>;
extern CallerTableRows CallerTable;

// The log's name: HostPath followed by "\LASTCALL.DAT", as formed; with
// --drop-file, the door's own log (door/caller_booking.h).
Text CallerLogName();

// Runs `attempt` (one open, its DOS error code) the host files' OPEN_ATTEMPTS
// times in a row, and while another node holds the file (a sharing or lock
// violation), again after a short pause, for a few seconds at most: on the
// door's own log every node is a writer, and one may hold it at any moment.
uint16_t OpenSharedLog(const std::function<uint16_t()>& attempt);

// Fills CallerTable from the log; a log that cannot be opened ends the run
// through FileNotFoundExit with the full name.
void BuildCallerTable();

// One row from one 124-byte record. Control characters in the texts, which
// other callers wrote and which would otherwise reach every later caller's
// terminal as commands, are removed; colour codes stay.
CallerRow MakeCallerRow(ConstBytes record);
