// DOS conventional memory on the emulated PC: the chain of memory control
// blocks below A000h, the door's program prefix (PSP), environment block and
// main block, and the DOS memory functions over them.
//
// The chain lives in the emulated memory the bus reaches (pc::ReadMemory /
// pc::WriteMemory), laid out when DOS "loads": the first time a DOS memory
// service runs on a machine whose memory does not hold the chain yet (a
// freshly built or reset machine). Its first block is found as on DOS: the
// list of lists (52h) is at ES:BX, the first block's segment in the word at
// ES:[BX-2]. A block is one paragraph of header ('M', or 'Z' for the last;
// owner PSP segment, 0 free, 8 DOS; size in paragraphs; the owner's name in
// bytes 8..15 of program blocks) and its memory right after.
//
// The start-up chain (segments):
//   0253h DOS system data, owner 8           (the drivers live in it)
//   0348h the host's command processor, its PSP 0349h, and its environment
//   044Bh the host BBS's environment and main block (its PSP 046Dh)
//   then the door's environment block (the DOS environment of the program,
//        see dos/environment.h, with the program's path after it) and the
//        door's main block of DOOR_MAIN_BLOCK_PARAGRAPHS starting with its
//        PSP, named after the program,
//   then free memory up to 9DFFh, where the last block ('Z', owner 8)
//        holds the resident serial driver's area up to A000h.
// The door's PSP carries the standard layout: INT 20h at 0, the top of its
// memory at 2, the parent's PSP at 16h, the 20-entry handle table at 18h
// (01 01 01 00 02 FF...: CON, CON, CON, AUX, PRN), the environment segment at
// 2Ch, the handle count at 32h and table pointer at 34h, the DOS version at
// 40h, INT 21h / RETF at 50h, the two FCBs at 5Ch and 6Ch and the command
// tail (length, text, CR) at 80h.
//
// Freed memory goes back to Linux: the whole pages inside a block that 49h
// frees or 4Ah cuts off are discarded (they read as zeros when used again).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dos {

// The DOS errors of the memory functions and EXEC (beside those of dos_files.h).
enum DosMemoryError : uint16_t {
    DOS_MEMORY_BLOCKS_DAMAGED = 7,
    DOS_NOT_ENOUGH_MEMORY = 8,
    DOS_BAD_BLOCK_ADDRESS = 9,
    DOS_BAD_ENVIRONMENT = 10,
    DOS_BAD_FORMAT = 11,
};

inline constexpr uint16_t PARAGRAPH_BYTES = 16;
inline constexpr uint8_t BLOCK_MIDDLE = 'M';
inline constexpr uint8_t BLOCK_LAST = 'Z';
inline constexpr uint16_t OWNER_FREE = 0x0000;
inline constexpr uint16_t OWNER_DOS = 0x0008;

// Memory control block fields (offsets in the header paragraph).
inline constexpr uint16_t MCB_KIND = 0x00;
inline constexpr uint16_t MCB_OWNER = 0x01;
inline constexpr uint16_t MCB_SIZE = 0x03;
inline constexpr uint16_t MCB_NAME = 0x08;
inline constexpr uint16_t MCB_NAME_LENGTH = 8;

// Where things are.
inline constexpr uint16_t LIST_OF_LISTS_SEGMENT = 0x0116;
inline constexpr uint16_t LIST_OF_LISTS_OFFSET = 0x0026;
inline constexpr uint16_t FIRST_BLOCK_SEGMENT = 0x0253;
inline constexpr uint16_t LAST_BLOCK_SEGMENT = 0x9DFF;        // the resident driver area's header
inline constexpr uint16_t CONVENTIONAL_END_SEGMENT = 0xA000;
inline constexpr uint16_t DOOR_MAIN_BLOCK_PARAGRAPHS = 0x3000;  // 192 KB: code, data, stack and heap
inline constexpr uint16_t MAX_ENVIRONMENT_BYTES = 32768;

// Program prefix fields.
inline constexpr uint16_t PSP_MEMORY_TOP = 0x02;
inline constexpr uint16_t PSP_PARENT = 0x16;
inline constexpr uint16_t PSP_HANDLE_TABLE = 0x18;
inline constexpr uint16_t PSP_ENVIRONMENT = 0x2C;
inline constexpr uint16_t PSP_HANDLE_COUNT = 0x32;
inline constexpr uint16_t PSP_HANDLE_POINTER = 0x34;
inline constexpr uint16_t PSP_DOS_VERSION = 0x40;
inline constexpr uint16_t PSP_FCB1 = 0x5C;
inline constexpr uint16_t PSP_FCB2 = 0x6C;
inline constexpr uint16_t PSP_COMMAND_TAIL = 0x80;
inline constexpr uint16_t PSP_PARAGRAPHS = 0x10;
inline constexpr uint8_t PSP_HANDLE_ENTRIES = 20;
inline constexpr uint8_t HANDLE_CLOSED = 0xFF;

struct DosVersion {
    uint8_t major = 6;
    uint8_t minor = 22;
};

// One block of the chain as read from memory.
struct MemoryBlock {
    uint16_t header = 0;       // segment of the control block; the memory starts one paragraph later
    uint8_t kind = 0;          // 'M' or 'Z'
    uint16_t owner = 0;
    uint16_t paragraphs = 0;
    std::string name;          // up to 8 characters, up to the first NUL
    uint16_t Segment() const { return static_cast<uint16_t>(header + 1); }
};

// Lays the start-up memory out now, whatever the memory holds. Everything
// else lays it out on demand; tests call this to start afresh.
void LayOutConventionalMemory();

// The version the running machine's DOS reports (30h), from the machine
// description ("dos=MAJOR.MINOR", default 6.22).
DosVersion Version();

// 52h: where the list of lists is (the first block's segment is at offset-2).
void GetListOfLists(uint16_t& segment, uint16_t& offset);

// 62h: the current program's PSP (the door's, or a child's while EXEC runs
// one); 50h sets it.
uint16_t CurrentPsp();
void SetCurrentPsp(uint16_t segment);
// The door's own PSP and environment segment as laid out at start-up.
uint16_t DoorPsp();

// 48h: `paragraphs` for the current PSP. On success `segment` is the new
// block's memory (first-fit, as DOS's default strategy). Fails with
// DOS_NOT_ENOUGH_MEMORY and `largest` the largest free block's size, or
// DOS_MEMORY_BLOCKS_DAMAGED when the chain is broken.
uint16_t AllocateMemory(uint16_t paragraphs, uint16_t& segment, uint16_t& largest);
// 49h: frees the block whose memory starts at `segment` (its header is one
// paragraph below); DOS_BAD_BLOCK_ADDRESS when no block starts there.
uint16_t FreeMemory(uint16_t segment);
// 4Ah: grows (into the free block after it) or shrinks the block at
// `segment`. Growing too far fails with DOS_NOT_ENOUGH_MEMORY, `largest` the
// most the block can have, and the block unchanged.
uint16_t ResizeMemory(uint16_t segment, uint16_t paragraphs, uint16_t& largest);

// A program's prefix at `psp` with `paragraphs` of memory, its parent, its
// environment segment and command tail (cut at 126 characters), laid out as
// above; EXEC makes its children's with it.
void WriteProgramPrefix(uint16_t psp, uint16_t paragraphs, uint16_t parent, uint16_t environment,
                        const std::string& tail);
// Gives the block at `segment` to `owner` under `name` (up to 8 characters).
void SetBlockOwner(uint16_t segment, uint16_t owner, const std::string& name);

// The chain from the first block to the 'Z' one; false when it is broken
// (a kind byte neither 'M' nor 'Z', or a block beyond the end of memory).
bool WalkMemoryChain(std::vector<MemoryBlock>& blocks);

// Lays out on demand (see above); every service here calls it.
void EnsureDosMemory();

}  // namespace dos
