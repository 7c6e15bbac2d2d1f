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

// Slice k, entry n: the register after byte n is followed by k zero bytes.
// Slice 0 is the standard table.
using Crc32Slices = std::array<Crc32TableType, 8>;

constexpr Crc32Slices BuildCrc32Slices() {
    Crc32Slices slices{};
    slices[0] = BuildCrc32Table();
    for (std::size_t k = 1; k < slices.size(); ++k)
        for (std::size_t n = 0; n < 256; ++n)
            slices[k][n] = (slices[k - 1][n] >> 8) ^ slices[0][slices[k - 1][n] & 0xFF];
    return slices;
}

constinit const Crc32Slices CRC32_SLICES = BuildCrc32Slices();

uint32_t LoadLittleEndian(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

}  // namespace

constinit const Crc16TableType Crc16Table = BuildCrc16Table();
constinit const Crc32TableType Crc32TableEntries = BuildCrc32Table();
constinit const Crc32TableType* Crc32Table = &Crc32TableEntries;

uint16_t UpdateCrc16(uint8_t byte, uint16_t crc) {
    return static_cast<uint16_t>((crc << 8) ^ Crc16Table[crc >> 8] ^ byte);
}

uint32_t UpdateCrc32(uint8_t byte, uint32_t crc) { return (*Crc32Table)[(crc ^ byte) & 0xFF] ^ (crc >> 8); }

uint32_t UpdateCrc32Block(const uint8_t* bytes, std::size_t count, uint32_t crc) {
    std::size_t i = 0;
    // The slices match the standard table only; a replaced table is used as it is.
    if (Crc32Table == &Crc32TableEntries) {
        const Crc32Slices& t = CRC32_SLICES;
        for (; i + 8 <= count; i += 8) {
            const uint32_t low = LoadLittleEndian(bytes + i) ^ crc;
            const uint32_t high = LoadLittleEndian(bytes + i + 4);
            crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
                  t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
        }
    }
    for (; i < count; ++i) crc = UpdateCrc32(bytes[i], crc);
    return crc;
}
