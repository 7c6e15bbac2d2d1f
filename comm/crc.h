// The two CRCs of the serial and transfer code, table-driven over constant
// tables built at compile time.
//
// CRC-16 is the CCITT polynomial 1021h in the form a Z-modem block uses: the
// table is indexed by the high byte of the running value alone and the new
// byte is XORed in afterwards, so a sender ends a block by feeding two zero
// bytes, and a receiver that feeds the block, its two CRC bytes and two zero
// bytes gets 0 for a good block.
//
// CRC-32 is the IEEE 802.3 CRC in its reflected form. The caller starts the
// register at CRC32_INITIAL and decides whether to invert it at the end (a
// Z-modem sender sends the inverted register; a receiver that runs the data
// and the four CRC bytes through it finds CRC32_RESIDUE).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr uint16_t CRC16_POLYNOMIAL = 0x1021;
inline constexpr uint32_t CRC32_REFLECTED_POLYNOMIAL = 0xEDB88320;
inline constexpr uint32_t CRC32_INITIAL = 0xFFFFFFFF;
inline constexpr uint32_t CRC32_RESIDUE = 0xDEBB20E3;

using Crc16TableType = std::array<uint16_t, 256>;
using Crc32TableType = std::array<uint32_t, 256>;

// Entry n: the CRC-16 of byte n shifted in from the top.
extern const Crc16TableType Crc16Table;
// The standard reflected CRC-32 table, reached through Crc32Table.
extern const Crc32TableType Crc32TableEntries;
// Set at start-up (InitialiseUtilities); points at Crc32TableEntries from
// the first instruction on, so it is never nil.
extern const Crc32TableType* Crc32Table;

// (crc shl 8) xor Crc16Table[crc shr 8] xor byte.
uint16_t UpdateCrc16(uint8_t byte, uint16_t crc);
// Crc32Table[(crc xor byte) and FFh] xor (crc shr 8).
uint32_t UpdateCrc32(uint8_t byte, uint32_t crc);
// UpdateCrc32 over `count` bytes in order, eight at a time through tables
// derived from the standard one (the same result, several times faster on
// the long runs a file transfer checks).
uint32_t UpdateCrc32Block(const uint8_t* bytes, std::size_t count, uint32_t crc);
