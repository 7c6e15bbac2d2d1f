// The three media the door's memory is swapped to while a child runs:
// expanded memory (EMS, interrupt 67h), extended memory (XMS, through the
// driver entry that interrupt 2Fh hands out) and a disk file. Each is
// reserved for a size in paragraphs, written and read back as one stream of
// bytes from the start, and released.
#pragma once

#include <cstdint>
#include <string>

#include "base/text.h"

enum SwapMethod : uint8_t { SWAP_NONE = 0, SWAP_TO_EMS = 1, SWAP_TO_XMS = 2, SWAP_TO_FILE = 4 };

// What the swap keeps about its medium (copied into the resident area while
// the child runs).
struct SwapMedium {
    uint8_t method = SWAP_NONE;
    uint16_t emsHandle = 0;
    uint16_t emsFrame = 0;        // the page frame's segment
    uint16_t xmsHandle = 0;
    uint16_t xmsEntrySegment = 0;
    uint16_t xmsEntryOffset = 0;
    int fileHandle = -1;          // open while it is written
    std::string fileName;         // full DOS name, up to 80 characters
    uint32_t paragraphs = 0;      // the reserved size
    uint32_t position = 0;        // bytes from the start of the stream
    // 16 bytes of conventional memory the XMS move descriptor is built in.
    uint16_t scratchSegment = 0;
    uint16_t scratchOffset = 0;
};

inline constexpr uint32_t EMS_PAGE_PARAGRAPHS = 1024;     // 16 KB
inline constexpr uint32_t XMS_KILOBYTE_PARAGRAPHS = 64;
inline constexpr uint32_t FILE_PIECE_PARAGRAPHS = 2048;   // 32 KB
inline constexpr uint32_t FILE_LAST_PIECE_LIMIT = 2304;   // a rest below this goes in one piece

bool ReserveEms(uint32_t paragraphs, SwapMedium& medium);
bool ReserveXms(uint32_t paragraphs, SwapMedium& medium);
// Creates the swap file: with `uniqueName` DOS makes a unique name in
// `name` (a directory ending in "\"), else `name` is the file. Reserves the
// size unless `preallocate` is false or `skipOnNetwork` and the file lies
// on a network drive. A failed reservation deletes the file.
bool ReserveFile(const Text& name, bool uniqueName, bool hidden, bool preallocate, bool skipOnNetwork,
                 uint32_t paragraphs, SwapMedium& medium);

// Moves `bytes` of conventional memory from segment:offset to the medium at
// its position (Write) or back (Read); the position moves on. False on any
// failure, a short transfer included.
bool WriteToMedium(SwapMedium& medium, uint16_t segment, uint16_t offset, uint32_t bytes);
bool ReadFromMedium(SwapMedium& medium, uint16_t segment, uint16_t offset, uint32_t bytes);
// After writing: unmaps the EMS page, closes the file (false when the close
// fails). Before reading: rewinds, opening the file again.
bool FinishWriting(SwapMedium& medium);
bool StartReading(SwapMedium& medium);

// Frees the EMS pages or the XMS block, or closes and deletes the file.
void ReleaseMedium(SwapMedium& medium);
