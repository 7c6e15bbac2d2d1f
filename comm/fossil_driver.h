// The FOSSIL driver: the driver operations carried out by a resident FOSSIL
// serial driver through software interrupt 14h. It keeps no rings of its
// own (InSize and OutSize read 65535, the counts stay 0), takes its status
// from the resident driver on every query, and answers 18911 for what a
// FOSSIL driver cannot do (port addresses, break, reading RTS, changing the
// flow characters). FOSSIL ports use OpenPortsTable entries 9 to 36.
//
// All interrupt 14h calls go through one register block (AH function, AL
// argument, DX port number). The driver-information call hands the resident
// driver a 21-byte buffer in emulated memory at
// FOSSIL_INFO_BUFFER_SEGMENT:FOSSIL_INFO_BUFFER_OFFSET.
#pragma once

#include <cstdint>

#include "comm/port.h"

inline constexpr uint16_t FOSSIL_INFO_BUFFER_SEGMENT = 0x9D00;
inline constexpr uint16_t FOSSIL_INFO_BUFFER_OFFSET = 0x0000;
inline constexpr uint16_t FOSSIL_INFO_BUFFER_SIZE = 21;
inline constexpr uint16_t FOSSIL_FIRST_TABLE_ENTRY = 9;

// Fills the driver operations with this driver's, all but StartTransmit,
// whose slot keeps what it held (nothing calls it for a FOSSIL port).
void InstallFossilDriver();
