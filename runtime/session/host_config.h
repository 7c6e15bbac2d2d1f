// HostConfig: the first 15,211-byte record of the host configuration
// (EXPRESS.CF<n>), held byte for byte and written back whole at exit.
// Its open texts are taken as their length byte says (bounded by the
// record's end), not by a field capacity.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/record_fields.h"

namespace host_config {

inline constexpr std::size_t RECORD_SIZE = 15211;

inline constexpr TextField BOARD_NAME{501, 31};
inline constexpr OpenTextField SYSOP_NAME{532, 1232 - 532};
// The first entry of the computer-type names, a table of 16-byte texts.
inline constexpr TextField COMPUTER_TYPE_NAMES{1232, 16};
inline constexpr OpenTextField TEXT_FILE_PATH{1798, 1920 - 1798};
inline constexpr TextField HOST_COLOURS[4] = {{1920, 11}, {1931, 11}, {1942, 11}, {1953, 11}};
inline constexpr TextField SYSOP_CHAT_COLOUR{3662, 11};
inline constexpr TextField CALLER_CHAT_COLOUR{3673, 11};
inline constexpr ByteField UART_IRQ{5053};
inline constexpr WordField UART_BASE{5054};
inline constexpr OpenTextField BBS_LOCATION{5271, RECORD_SIZE - 5271};

// Entries of the computer-type table: as many 16-byte texts as fit between
// the table's start and the text-file path that follows it.
inline constexpr std::size_t COMPUTER_TYPE_COUNT =
    (TEXT_FILE_PATH.offset - COMPUTER_TYPE_NAMES.offset) / COMPUTER_TYPE_NAMES.size;

// Entry `index` (from 0) of the computer-type table.
constexpr TextField ComputerTypeNameField(std::size_t index) {
    return {COMPUTER_TYPE_NAMES.offset + index * COMPUTER_TYPE_NAMES.size, COMPUTER_TYPE_NAMES.size};
}

// The named fields in file order, with their names in the readable text form.
// Open texts get the room up to the next field.
inline constexpr FieldTableRow FIELDS[] = {
    RowOf("BoardName", BOARD_NAME),
    RowOf("SysopName", SYSOP_NAME),
    TableRowOf("ComputerTypeNames", COMPUTER_TYPE_NAMES, COMPUTER_TYPE_COUNT),
    RowOf("TextFilePath", TEXT_FILE_PATH),
    RowOf("HostColours1", HOST_COLOURS[0]), RowOf("HostColours2", HOST_COLOURS[1]),
    RowOf("HostColours3", HOST_COLOURS[2]), RowOf("HostColours4", HOST_COLOURS[3]),
    RowOf("SysopChatColour", SYSOP_CHAT_COLOUR), RowOf("CallerChatColour", CALLER_CHAT_COLOUR),
    RowOf("UartIrq", UART_IRQ), HexRowOf("UartBase", UART_BASE),
    RowOf("BbsLocation", BBS_LOCATION),
};
static_assert(FieldsFitRecord(FIELDS, RECORD_SIZE), "host configuration fields overlap or run past the record");
static_assert(SYSOP_NAME.offset + SYSOP_NAME.size == COMPUTER_TYPE_NAMES.offset &&
                  TEXT_FILE_PATH.offset + TEXT_FILE_PATH.size == HOST_COLOURS[0].offset &&
                  BBS_LOCATION.offset + BBS_LOCATION.size == RECORD_SIZE,
              "an open text's room runs up to the next field");

}  // namespace host_config

struct HostConfig {
    std::array<uint8_t, host_config::RECORD_SIZE> bytes{};

    ConstBytes View() const { return bytes; }

    Text BoardName() const { return host_config::BOARD_NAME.Get(bytes); }
    Text SysopName() const { return host_config::SYSOP_NAME.Get(bytes); }
    Text TextFilePath() const { return host_config::TEXT_FILE_PATH.Get(bytes); }
    Text BbsLocation() const { return host_config::BBS_LOCATION.Get(bytes); }
    Text HostColour(int number) const;        // 1..4; other numbers give an empty text
    void SetHostColour(int number, const Text& value);
    Text SysopChatColour() const { return host_config::SYSOP_CHAT_COLOUR.Get(bytes); }
    Text CallerChatColour() const { return host_config::CALLER_CHAT_COLOUR.Get(bytes); }
    void SetSysopChatColour(const Text& v) { host_config::SYSOP_CHAT_COLOUR.Set(bytes, v); }
    void SetCallerChatColour(const Text& v) { host_config::CALLER_CHAT_COLOUR.Set(bytes, v); }
    uint8_t UartIrq() const { return host_config::UART_IRQ.Get(bytes); }
    uint16_t UartBase() const { return host_config::UART_BASE.Get(bytes); }
    // Entry `index` (from 0) of the computer-type names; beyond the table: empty.
    Text ComputerTypeName(std::size_t index) const;
};
