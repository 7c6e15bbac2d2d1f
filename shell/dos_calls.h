// The DOS services program execution and swapping use, called through
// interrupt 21h as a real-mode program calls them, and the memory control
// blocks read and written in conventional memory.
#pragma once

#include <cstdint>
#include <string>

namespace dos_calls {

// 62h: the running program's prefix segment (0 when DOS does not answer).
uint16_t CurrentPsp();
// 52h: the segment of the first memory control block (0 when DOS does not answer).
uint16_t FirstMemoryBlock();
// 30h: major * 100 + minor.
int DosVersion();

// 48h: allocates; on failure `segment` is 0 and `largest` the largest free
// block in paragraphs. Returns the DOS error (0 success).
uint16_t Allocate(uint16_t paragraphs, uint16_t& segment, uint16_t& largest);
uint16_t LargestFreeBlock();
uint16_t Free(uint16_t segment);                                        // 49h
uint16_t Resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest);  // 4Ah

// 4B00h with DS:DX the program name and ES:BX the parameter block.
uint16_t Exec(uint16_t nameSegment, uint16_t nameOffset, uint16_t blockSegment, uint16_t blockOffset);
uint16_t ChildReturnCode();  // 4Dh: termination type * 256 + exit code

// 5Ah in the directory (ending in "\"): the created file's handle and full name.
uint16_t CreateUnique(const std::string& directory, uint8_t attributes, uint16_t scratchSegment,
                      uint16_t scratchOffset, int& handle, std::string& fullName);
// 440Ah: whether the handle's file lies on a network drive.
bool HandleIsRemote(int handle);

// A memory control block: 'M' (more follow) or 'Z' (the last), the owner's
// prefix segment (0: free) and the size in paragraphs after the header.
struct MemoryBlock {
    uint16_t header = 0;   // the segment of the control block itself
    char signature = 0;
    uint16_t owner = 0;
    uint16_t size = 0;
    uint16_t Segment() const { return static_cast<uint16_t>(header + 1); }
    uint32_t End() const { return static_cast<uint32_t>(header) + 1 + size; }  // the next block's header
    bool Valid() const { return signature == 'M' || signature == 'Z'; }
};
inline constexpr char MORE_BLOCKS = 'M';
inline constexpr char LAST_BLOCK = 'Z';

MemoryBlock ReadBlock(uint16_t header);
void WriteBlockHeader(const MemoryBlock& block);  // signature, owner, size; the name bytes stay

}  // namespace dos_calls
