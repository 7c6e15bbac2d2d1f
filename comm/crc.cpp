#include "comm/crc.h"

namespace {

constexpr Crc16TableType BuildCrc16Table() {
    Crc16TableType table{};
    for (unsigned n = 0; n < table.size(); ++n) {
        uint16_t crc = static_cast<uint16_t>(n << 8);
        for (int bit = 0; bit < 8; ++bit) {
            const bool top = (crc & 0x8000) != 0;
            crc = static_cast<uint16_t>(crc << 1);
            if (top) crc ^= CRC16_POLYNOMIAL;
        }
        table[n] = crc;
    }
    return table;
}

constexpr Crc32TableType BuildCrc32Table() {
    Crc32TableType table{};
    for (uint32_t n = 0; n < table.size(); ++n) {
        uint32_t crc = n;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ CRC32_REFLECTED_POLYNOMIAL : crc >> 1;
        table[n] = crc;
    }
    return table;
}

}  // namespace

constinit const Crc16TableType Crc16Table = BuildCrc16Table();
constinit const Crc32TableType Crc32TableEntries = BuildCrc32Table();
constinit const Crc32TableType* Crc32Table = &Crc32TableEntries;

uint16_t UpdateCrc16(uint8_t byte, uint16_t crc) {
    return static_cast<uint16_t>((crc << 8) ^ Crc16Table[crc >> 8] ^ byte);
}

uint32_t UpdateCrc32(uint8_t byte, uint32_t crc) { return (*Crc32Table)[(crc ^ byte) & 0xFF] ^ (crc >> 8); }
