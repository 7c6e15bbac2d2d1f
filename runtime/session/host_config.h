// HostConfig: the first 15,211-byte record of the host configuration
// (EXPRESS.CF<n>), held byte for byte and written back whole at exit.
// Texts marked "open" are taken as their length byte says (bounded by the
// record's end), not by a field capacity.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/record_bytes.h"

namespace host_config {

inline constexpr std::size_t RECORD_SIZE = 15211;

inline constexpr FieldSpan BOARD_NAME{501, 31};
inline constexpr std::size_t SYSOP_NAME = 532;            // open text
inline constexpr std::size_t COMPUTER_TYPE_NAMES = 1232;  // table of 16-byte texts
inline constexpr std::size_t COMPUTER_TYPE_NAME_SIZE = 16;
inline constexpr std::size_t TEXT_FILE_PATH = 1798;       // open text
inline constexpr FieldSpan HOST_COLOURS[4] = {{1920, 11}, {1931, 11}, {1942, 11}, {1953, 11}};
inline constexpr FieldSpan SYSOP_CHAT_COLOUR{3662, 11};
inline constexpr FieldSpan CALLER_CHAT_COLOUR{3673, 11};
inline constexpr FieldSpan UART_IRQ{5053, 1};
inline constexpr FieldSpan UART_BASE{5054, 2};
inline constexpr std::size_t BBS_LOCATION = 5271;         // open text

// Entries of the computer-type table: as many 16-byte texts as fit between
// the table's start and the text-file path that follows it.
inline constexpr std::size_t COMPUTER_TYPE_COUNT =
    (TEXT_FILE_PATH - COMPUTER_TYPE_NAMES) / COMPUTER_TYPE_NAME_SIZE;

inline constexpr FieldSpan LAYOUT[] = {
    {0, 501}, BOARD_NAME,
    {SYSOP_NAME, COMPUTER_TYPE_NAMES - SYSOP_NAME},
    {COMPUTER_TYPE_NAMES, TEXT_FILE_PATH - COMPUTER_TYPE_NAMES},
    {TEXT_FILE_PATH, 1920 - TEXT_FILE_PATH},
    HOST_COLOURS[0], HOST_COLOURS[1], HOST_COLOURS[2], HOST_COLOURS[3],
    {1964, 3662 - 1964}, SYSOP_CHAT_COLOUR, CALLER_CHAT_COLOUR,
    {3684, 5053 - 3684}, UART_IRQ, UART_BASE,
    {5056, BBS_LOCATION - 5056},
    {BBS_LOCATION, RECORD_SIZE - BBS_LOCATION},
};
static_assert(RecordLayoutIsExact(LAYOUT, RECORD_SIZE), "host configuration layout has a gap or overlap");
static_assert(COMPUTER_TYPE_NAMES + COMPUTER_TYPE_COUNT * COMPUTER_TYPE_NAME_SIZE <= TEXT_FILE_PATH);

}  // namespace host_config

struct HostConfig {
    std::array<uint8_t, host_config::RECORD_SIZE> bytes{};

    ConstBytes View() const { return bytes; }

    Text BoardName() const { return ReadTextField(bytes, host_config::BOARD_NAME.offset, host_config::BOARD_NAME.size); }
    Text SysopName() const { return ReadOpenText(bytes, host_config::SYSOP_NAME); }
    Text TextFilePath() const { return ReadOpenText(bytes, host_config::TEXT_FILE_PATH); }
    Text BbsLocation() const { return ReadOpenText(bytes, host_config::BBS_LOCATION); }
    Text HostColour(int number) const;        // 1..4; other numbers give an empty text
    void SetHostColour(int number, const Text& value);
    Text SysopChatColour() const { return ReadTextField(bytes, host_config::SYSOP_CHAT_COLOUR.offset, 11); }
    Text CallerChatColour() const { return ReadTextField(bytes, host_config::CALLER_CHAT_COLOUR.offset, 11); }
    void SetSysopChatColour(const Text& v) { WriteTextField(bytes, host_config::SYSOP_CHAT_COLOUR.offset, 11, v); }
    void SetCallerChatColour(const Text& v) { WriteTextField(bytes, host_config::CALLER_CHAT_COLOUR.offset, 11, v); }
    uint8_t UartIrq() const { return ReadByteAt(bytes, host_config::UART_IRQ.offset); }
    uint16_t UartBase() const { return ReadWordAt(bytes, host_config::UART_BASE.offset); }
    // Entry `index` (from 0) of the computer-type names; beyond the table: empty.
    Text ComputerTypeName(std::size_t index) const;
};
