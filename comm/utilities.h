// The small shared pieces of the serial and transfer code that have no
// module of their own: start-up of the utilities, the file mode a transfer
// opens its files with, and the range test.
#pragma once

#include <cstdint>

// DOS file-open mode for a file about to be sent: read only, other programs
// may read and write it.
inline constexpr uint8_t SEND_FILE_MODE = 64;
uint8_t SendFileMode();

// lo <= v <= hi.
constexpr bool InRange(uint16_t v, uint16_t lo, uint16_t hi) { return lo <= v && v <= hi; }

// Start-up, first of the serial layer: points Crc32Table at the CRC-32 table
// and lets every allocation through (a failed one returns nil, never ends
// the program).
void InitialiseUtilities();
