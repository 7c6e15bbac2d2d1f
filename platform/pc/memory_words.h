// Little-endian 16-bit words in the emulated PC's memory, by segment:offset,
// copied through pc::ReadMemory / pc::WriteMemory: the shape in which DOS,
// the BIOS and the drivers keep their tables.
#pragma once

#include <cstdint>

#include "platform/pc/pc_bus.h"

namespace pc {

inline uint16_t ReadMemoryWord(uint16_t segment, uint16_t offset) {
    uint8_t bytes[2] = {};
    ReadMemory(segment, offset, bytes, 2);
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline void WriteMemoryWord(uint16_t segment, uint16_t offset, uint16_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
    WriteMemory(segment, offset, bytes, 2);
}

}  // namespace pc
