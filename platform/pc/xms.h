// The extended-memory (XMS 3.0) driver of the emulated PC, present when the
// machine description gives it a size ("xms=SIZE", default 15360 KB, the
// extended memory of a 16 MB machine; "xms=none" leaves it out).
//
// Found as on a PC: interrupt 2Fh AX=4300h answers AL=80h when the driver is
// installed, AX=4310h gives its entry point in ES:BX; programs far-call the
// entry (pc::FarCall) with the function in AH. Functions (AX=1 success,
// AX=0 failure with the error in BL):
//   00h version (AX=0300h, BX driver revision, DX=0: no HMA);
//   08h query free (AX largest block in KB, DX all free KB; A0h when none);
//   09h allocate DX KB (DX handle; A0h not enough free, A1h no handle);
//   0Ah free handle DX (A2h bad handle, ABh locked);
//   0Bh move: DS:SI points to the move record (dword length, word source
//       handle, dword source offset, word destination handle, dword
//       destination offset; handle 0 means the offset is a real-mode
//       segment:offset, segment in the high word). A7h odd length,
//       A3h/A5h bad source/destination handle, A4h/A6h bad source/
//       destination offset (the range passes the block's end or 1 MB);
//   0Eh handle information (BH locks 0, BL free handles, DX size in KB);
//   anything else 80h (not implemented; the locks 0Ch/0Dh included).
// Each block is real memory of its own, taken from Linux when allocated
// (touched only when used) and given back when freed.
#pragma once

#include <cstdint>

#include "platform/pc/pc_bus.h"

namespace pc {

inline constexpr uint16_t XMS_ENTRY_SEGMENT = 0x02F0;   // inside DOS's system data, as a loaded driver
inline constexpr uint16_t XMS_ENTRY_OFFSET = 0x0000;
inline constexpr int XMS_HANDLES = 32;
inline constexpr uint32_t DEFAULT_XMS_KILOBYTES = 15360;

// Move record offsets (function 0Bh).
inline constexpr uint16_t XMS_MOVE_LENGTH = 0x00;
inline constexpr uint16_t XMS_MOVE_SOURCE_HANDLE = 0x04;
inline constexpr uint16_t XMS_MOVE_SOURCE_OFFSET = 0x06;
inline constexpr uint16_t XMS_MOVE_DESTINATION_HANDLE = 0x0A;
inline constexpr uint16_t XMS_MOVE_DESTINATION_OFFSET = 0x0C;
inline constexpr uint16_t XMS_MOVE_RECORD_BYTES = 0x10;

// Installs the driver with `kilobytes` of extended memory on the current
// machine, after freeing whatever an earlier load held; 0 removes it (the
// 2Fh answers and the entry). Called when the machine is built.
void LoadXms(uint32_t kilobytes);

void XmsEntry(Registers& registers);

// How much of the blocks handed out Linux holds in memory now, in bytes: a
// freed block holds none.
std::size_t XmsResidentBytes();

}  // namespace pc
