// The swap sequence. Memory is written out in chain order: the main block
// from the end of the resident piece, then every further block the program
// owns as a descriptor paragraph, its control block and its contents; it is
// read back in the same order after the child has ended.

#include "shell/memory_swap.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ascii_case.h"
#include "base/exit_levels.h"
#include "platform/dos/directories.h"
#include "platform/dos/dos_files.h"
#include "platform/pc/memory_words.h"
#include "platform/pc/pc_bus.h"
#include "shell/dos_calls.h"
#include "shell/environment_copy.h"
#include "shell/program_search.h"

namespace {

using dos_calls::MemoryBlock;

// Program prefix fields.
constexpr uint16_t PSP_HANDLE_TABLE = 0x18;
// The handle fields and this one lie below offset 5Ch, outside the prefix bytes that SwapAndExec
// saves and puts back as one piece. The handle fields therefore need their own save and restore.
constexpr uint16_t PSP_ENVIRONMENT = 0x2C;
constexpr uint16_t PSP_HANDLE_COUNT = 0x32;
constexpr uint16_t PSP_HANDLE_POINTER = 0x34;
constexpr uint16_t HANDLE_TABLE_SIZE = 20;
constexpr uint16_t INHERITED_HANDLES = 5;
constexpr uint8_t CLOSED_HANDLE = 0xFF;

// The resident area, offsets in the program prefix.
constexpr uint16_t RESIDENT_HEADER = 0x5C;       // 16 bytes: what the resident code is made of
constexpr uint16_t RESIDENT_STATE = 0x6C;        // 32 bytes: the swap state
constexpr uint16_t RESIDENT_FILE_NAME = 0x8C;    // 84 bytes: the swap file's name
constexpr uint16_t RESIDENT_DESCRIPTOR = 0xE0;   // 16 bytes: the block being transferred
constexpr uint16_t RESIDENT_MOVE = 0xF0;         // 16 bytes: the XMS move descriptor
constexpr uint16_t RESIDENT_EXEC_BLOCK = 0x100;  // 14 bytes
constexpr uint16_t RESIDENT_FCB1 = 0x110;        // 37 bytes each
constexpr uint16_t RESIDENT_FCB2 = 0x138;
constexpr uint16_t RESIDENT_TAIL = 0x160;        // 128 bytes
constexpr uint16_t RESIDENT_PROGRAM = 0x1E0;     // 256 bytes
constexpr uint16_t FCB_BYTES = 37;
constexpr std::size_t TAIL_LIMIT = 126;
constexpr std::size_t SWAP_FILE_NAME_LIMIT = 80;
// Headers are 16-bit segments and the walk only moves upwards, so a chain cannot hold more blocks
// than this. The limit is a second stop behind the check that each block moves on.
constexpr std::size_t CHAIN_LIMIT = 0x10000;

constexpr char SWAP_FILE_BASE[] = "MORVAK.$$$";
constexpr int SWAP_NAME_TRIES = 512;

void WriteBytes(uint16_t segment, uint16_t offset, std::string_view bytes) {
    pc::WriteMemory(segment, offset, bytes.data(), static_cast<uint16_t>(bytes.size()));
}

// ---- The chain of memory control blocks ----------------------------------------------

// Calls `visit` for every block from the first to the last; false when the
// chain is damaged (a bad signature, a block that does not move on).
template <typename Visit>
bool WalkChain(Visit visit) {
    uint32_t header = dos_calls::FirstMemoryBlock();
    if (header == 0) return false;
    for (std::size_t steps = 0; steps < CHAIN_LIMIT; ++steps) {
        const MemoryBlock block = dos_calls::ReadBlock(static_cast<uint16_t>(header));
        if (!block.Valid()) return false;
        // The block is handed over before its link is checked. With a damaged chain the visitor
        // has already seen the blocks in front of the damage, so a caller that needs the whole
        // chain must look at the result.
        visit(block);
        if (block.signature == dos_calls::LAST_BLOCK) return true;
        // End() is where the next header has to be. It must lie above this header, or the walk
        // could go round in circles, and it must still fit a 16-bit segment.
        if (block.End() <= header || block.End() > 0xFFFF) return false;
        header = block.End();
    }
    return false;
}

// Decides which blocks are written out, freed and made again, so its answer must stay the same
// from PrepareSwap to RunResident. With keepEnvironment set, the program's environment stays in
// memory, because an EXEC with environment segment 0 makes DOS copy it for the child.
bool IsFurtherBlock(const SwapState& state, const MemoryBlock& block) {
    return block.owner == state.psp && block.Segment() != state.psp &&
           !(state.keepEnvironment && block.Segment() == state.environment);
}

// When `intact` comes back false the list may be cut short and must not be taken as the full set
// of blocks.
std::vector<MemoryBlock> FurtherBlocks(const SwapState& state, bool& intact) {
    std::vector<MemoryBlock> blocks;
    intact = WalkChain([&](const MemoryBlock& block) {
        if (IsFurtherBlock(state, block)) blocks.push_back(block);
    });
    return blocks;
}

// Joins free blocks that follow each other, as DOS does when it next walks
// the chain: a child's blocks freed one after another leave their place in
// pieces.
void JoinFreeBlocks() {
    std::vector<MemoryBlock> blocks;
    WalkChain([&](const MemoryBlock& block) { blocks.push_back(block); });
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].owner != 0) continue;
        MemoryBlock joined = blocks[i];
        bool merged = false;
        // A free block at 2000h with size 10h ends at 2011h. If a free block of size 20h starts
        // there, the joined size is 10h + 1 + 20h = 31h, because the second header becomes part of
        // the contents.
        while (i + 1 < blocks.size() && blocks[i + 1].owner == 0 && blocks[i + 1].header == joined.End()) {
            joined.size = static_cast<uint16_t>(joined.size + 1 + blocks[i + 1].size);
            // Taking over the signature of the swallowed block keeps the end mark of the chain
            // when that block was the last one.
            joined.signature = blocks[i + 1].signature;
            merged = true;
            ++i;
        }
        if (merged) dos_calls::WriteBlockHeader(joined);
    }
}

// Gives a further block its old place back: the free block that holds the
// place is split around it. False when no free block holds it.
bool RecreateBlock(const MemoryBlock& wanted) {
    // The wanted place may stretch over several free pieces, and the search below accepts only a
    // single block that covers all of it.
    JoinFreeBlocks();
    bool holderFound = false;
    MemoryBlock holder;
    WalkChain([&](const MemoryBlock& block) {
        if (!holderFound && block.owner == 0 && block.header <= wanted.header && wanted.End() <= block.End()) {
            holder = block;
            holderFound = true;
        }
    });
    if (!holderFound) return false;
    MemoryBlock placed = wanted;
    // If the place reaches to the end of the holder, the new block also takes its position in the
    // chain, last or not. When a free rest follows, the signature is changed further down.
    placed.signature = holder.signature;
    if (holder.header < wanted.header) {
        MemoryBlock before = holder;
        before.signature = dos_calls::MORE_BLOCKS;
        // The free part in front loses one paragraph to the new header. With a holder at 2000h of
        // size 100h and a wanted block at 2010h of size 20h, it keeps Fh paragraphs.
        before.size = static_cast<uint16_t>(wanted.header - holder.header - 1);
        dos_calls::WriteBlockHeader(before);
    }
    // In the same example the wanted block ends at 2031h and the holder at 2101h, so the rest gets
    // a header at 2031h and the size CFh. The three blocks together cover exactly the holder's old
    // range.
    if (wanted.End() < holder.End()) {
        MemoryBlock after;
        after.header = static_cast<uint16_t>(wanted.End());
        after.signature = holder.signature;
        after.owner = 0;
        after.size = static_cast<uint16_t>(holder.End() - wanted.End() - 1);
        dos_calls::WriteBlockHeader(after);
        placed.signature = dos_calls::MORE_BLOCKS;
    }
    dos_calls::WriteBlockHeader(placed);
    return true;
}

// ---- Writing out and reading back ------------------------------------------------------

void PutDescriptor(const SwapState& state, const MemoryBlock& block) {
    // Signature, header, owner and size take the first seven bytes and the rest stays zero.
    // TakeDescriptor reads the same offsets, so the two must be changed together.
    uint8_t descriptor[16] = {};
    descriptor[0] = static_cast<uint8_t>(block.signature);
    std::memcpy(descriptor + 1, &block.header, 2);
    std::memcpy(descriptor + 3, &block.owner, 2);
    std::memcpy(descriptor + 5, &block.size, 2);
    pc::WriteMemory(state.psp, RESIDENT_DESCRIPTOR, descriptor, sizeof descriptor);
}

MemoryBlock TakeDescriptor(const SwapState& state) {
    uint8_t descriptor[16] = {};
    pc::ReadMemory(state.psp, RESIDENT_DESCRIPTOR, descriptor, sizeof descriptor);
    MemoryBlock block;
    block.signature = static_cast<char>(descriptor[0]);
    std::memcpy(&block.header, descriptor + 1, 2);
    std::memcpy(&block.owner, descriptor + 3, 2);
    std::memcpy(&block.size, descriptor + 5, 2);
    return block;
}

// The count is taken in 32 bits, since a main block can be larger than 64 KB. A main block of
// 4,096 paragraphs gives (4,096 - 88) * 16 = 64,128 bytes. ReadMemoryLayout has refused blocks of
// 88 paragraphs or less, so the difference is above zero.
uint32_t MainSwapBytes(const SwapState& state) {
    return (static_cast<uint32_t>(state.mainBlockSize) - RESIDENT_PARAGRAPHS) * 16;
}

// Returns 501h when the chain no longer matches what was prepared and 502h when the medium fails.
// The program's memory above the resident piece is only read here, so after an error the caller
// needs to put back just the prefix.
uint16_t WriteImage(SwapState& state) {
    bool intact = false;
    const std::vector<MemoryBlock> blocks = FurtherBlocks(state, intact);
    // The medium was reserved for the blocks PrepareSwap counted, and ReadImageBack later reads
    // that same number of descriptors.
    if (!intact || blocks.size() != state.furtherBlocks) return 0x501;
    SwapMedium& medium = state.medium;
    medium.position = 0;
    bool written = WriteToMedium(medium, static_cast<uint16_t>(state.psp + RESIDENT_PARAGRAPHS), 0, MainSwapBytes(state));
    for (const MemoryBlock& block : blocks) {
        if (!written) break;
        PutDescriptor(state, block);
        // The descriptor goes out through the resident area, which stays in memory. On the way
        // back it can therefore be read before the place of its block exists again.
        written = WriteToMedium(medium, state.psp, RESIDENT_DESCRIPTOR, 16) &&
                  WriteToMedium(medium, block.header, 0, (static_cast<uint32_t>(block.size) + 1) * 16);
    }
    // Runs after a failed write as well, so the writing phase is closed in either case.
    const bool finished = FinishWriting(medium);
    return (written && finished) ? 0 : 0x502;
}

// Ends the program at once: the door's memory cannot be had back, so
// nothing of it, the exit procedures included, may run.
[[noreturn]] void MemoryLost() { std::_Exit(EXIT_MEMORY_LOST); }

// Reads the image back; `blocksFreed` says whether the further blocks were
// given to DOS and must be made again.
void ReadImageBack(SwapState& state, bool blocksFreed) {
    uint16_t largest = 0;
    // The main block can grow only into free memory directly behind it, so the pieces the child
    // left there are joined before the resize.
    JoinFreeBlocks();
    // From here on a failure cannot be reported to the caller, because the code and data it would
    // return to may be incomplete. Each one ends the program.
    if (dos_calls::Resize(state.psp, state.mainBlockSize, largest) != 0) MemoryLost();
    SwapMedium& medium = state.medium;
    if (!StartReading(medium)) MemoryLost();
    if (!ReadFromMedium(medium, static_cast<uint16_t>(state.psp + RESIDENT_PARAGRAPHS), 0, MainSwapBytes(state))) {
        MemoryLost();
    }
    // When the blocks were not freed, their contents never left memory and only the main block is
    // read.
    for (uint16_t i = 0; blocksFreed && i < state.furtherBlocks; ++i) {
        if (!ReadFromMedium(medium, state.psp, RESIDENT_DESCRIPTOR, 16)) MemoryLost();
        const MemoryBlock block = TakeDescriptor(state);
        if (!RecreateBlock(block)) MemoryLost();
        // The image holds the control block as it was before the swap, and reading it overwrites
        // the header RecreateBlock has just made. The old signature might wrongly mark the end of
        // the chain or miss it, so the new header is kept here and written again afterwards.
        const MemoryBlock placed = dos_calls::ReadBlock(block.header);
        if (!ReadFromMedium(medium, block.header, 0, (static_cast<uint32_t>(block.size) + 1) * 16)) MemoryLost();
        dos_calls::WriteBlockHeader(placed);  // the chain as it is now, not as it was
    }
    // The file is closed while the temporary handle table is still in place; SwapAndExec puts the
    // old table back only after this method has returned.
    if (medium.method == SWAP_TO_FILE && medium.fileHandle >= 0) {
        dos::Close(medium.fileHandle);
        medium.fileHandle = -1;
    }
}

// ---- The resident area --------------------------------------------------------------------

const char* MediumRoutine(uint8_t method) {
    // Each name has four characters, which with the 12 of "MORVAK EXEC " fill the 16 bytes of the
    // header area.
    switch (method) {
    case SWAP_TO_EMS: return "EMS ";
    case SWAP_TO_XMS: return "XMS ";
    case SWAP_TO_FILE: return "FILE";
    default: return "NONE";
    }
}

void WriteResidentPiece(const SwapState& state) {
    std::string header = "MORVAK EXEC ";
    header += MediumRoutine(state.medium.method);
    WriteBytes(state.psp, RESIDENT_HEADER, header);
    // The fields fill the first 19 bytes, packed without gaps, and the remaining bytes stay zero.
    // A file handle of -1 is stored as FFFFh.
    uint8_t record[32] = {};
    const SwapMedium& medium = state.medium;
    record[0] = medium.method;
    std::memcpy(record + 1, &medium.emsHandle, 2);
    std::memcpy(record + 3, &medium.emsFrame, 2);
    std::memcpy(record + 5, &medium.xmsHandle, 2);
    std::memcpy(record + 7, &medium.xmsEntryOffset, 2);
    std::memcpy(record + 9, &medium.xmsEntrySegment, 2);
    const uint16_t fileHandle = static_cast<uint16_t>(medium.fileHandle);
    std::memcpy(record + 11, &fileHandle, 2);
    std::memcpy(record + 13, &state.totalParagraphs, 4);
    std::memcpy(record + 17, &state.furtherBlocks, 2);
    pc::WriteMemory(state.psp, RESIDENT_STATE, record, sizeof record);
    // At most 80 characters and the zero byte are written, 81 of the 84 bytes available.
    std::string name = medium.fileName.substr(0, SWAP_FILE_NAME_LIMIT);
    name.push_back('\0');
    WriteBytes(state.psp, RESIDENT_FILE_NAME, name);
}

// An unopened file control block from the next word of the command tail.
std::size_t ParseFileControlBlock(std::string_view tail, std::size_t at, uint16_t segment, uint16_t offset) {
    uint8_t fcb[FCB_BYTES] = {};
    std::memset(fcb + 1, ' ', 11);
    while (at < tail.size() && IsBlank(tail[at])) ++at;
    if (at + 1 < tail.size() && tail[at + 1] == ':') {
        const char letter = AsciiUpper(tail[at]);
        if (letter >= 'A' && letter <= 'Z') fcb[0] = static_cast<uint8_t>(letter - 'A' + 1);
        at += 2;
    }
    auto field = [&](std::size_t first, std::size_t width) {
        for (std::size_t i = 0; at < tail.size() && !IsNameSeparator(tail[at]) && tail[at] != '.'; ++at) {
            const char c = tail[at];
            if (i < width) {
                if (c == '*') {
                    while (i < width) fcb[first + i++] = '?';
                } else {
                    fcb[first + i++] = static_cast<uint8_t>(AsciiUpper(c));
                }
            }
        }
    };
    field(1, 8);
    if (at < tail.size() && tail[at] == '.') {
        ++at;
        field(9, 3);
    }
    pc::WriteMemory(segment, offset, fcb, sizeof fcb);
    while (at < tail.size() && !IsBlank(tail[at])) ++at;
    return at;
}

void WriteExecBlock(const SwapState& state, uint16_t environmentSegment, const Text& program, const Text& parameters) {
    const std::string_view tail = parameters.View().substr(0, TAIL_LIMIT);
    // The count covers the characters but not the carriage return after them. A tail of more than
    // 126 characters is cut.
    std::string tailBytes(1, static_cast<char>(tail.size()));
    tailBytes += tail;
    tailBytes += '\r';
    WriteBytes(state.psp, RESIDENT_TAIL, tailBytes);
    std::string name = program.Str();
    name.push_back('\0');
    WriteBytes(state.psp, RESIDENT_PROGRAM, name);
    const std::size_t next = ParseFileControlBlock(tail, 0, state.psp, RESIDENT_FCB1);
    ParseFileControlBlock(tail, next, state.psp, RESIDENT_FCB2);
    // The order is the one DOS expects for EXEC: the environment segment, then offset and segment
    // of the tail and of both file control blocks. An environment segment of 0 gives the child a
    // copy of the program's own environment.
    const uint16_t block[7] = {environmentSegment, RESIDENT_TAIL, state.psp, RESIDENT_FCB1, state.psp, RESIDENT_FCB2,
                               state.psp};
    for (int i = 0; i < 7; ++i) pc::WriteMemoryWord(state.psp, static_cast<uint16_t>(RESIDENT_EXEC_BLOCK + 2 * i), block[i]);
}

// ---- Handles ----------------------------------------------------------------------------

struct SavedHandles {
    uint8_t table[HANDLE_TABLE_SIZE] = {};
    uint16_t count = 0;
    uint16_t pointerOffset = 0, pointerSegment = 0;
    // NO_HANDLE marks a standard handle that was not redirected, or whose duplicate has already
    // been put back.
    int standard[3] = {dos::NO_HANDLE, dos::NO_HANDLE, dos::NO_HANDLE};  // duplicates of handles 0..2
};

// The prefix's handle table becomes the 20 entries inside the prefix with
// only the five standard handles open, so a child inherits nothing else.
void SaveHandleTable(const SwapState& state, SavedHandles& saved) {
    // The bytes inside the prefix are saved even when the active table lies elsewhere, because
    // they are overwritten below in both cases.
    pc::ReadMemory(state.psp, PSP_HANDLE_TABLE, saved.table, HANDLE_TABLE_SIZE);
    saved.count = pc::ReadMemoryWord(state.psp, PSP_HANDLE_COUNT);
    saved.pointerOffset = pc::ReadMemoryWord(state.psp, PSP_HANDLE_POINTER);
    saved.pointerSegment = pc::ReadMemoryWord(state.psp, PSP_HANDLE_POINTER + 2);
    uint8_t table[HANDLE_TABLE_SIZE];
    std::memcpy(table, saved.table, sizeof table);
    const bool moved = saved.pointerSegment != state.psp || saved.pointerOffset != PSP_HANDLE_TABLE;
    // A program that has enlarged its handle table has its live entries at the pointer, and those
    // in the prefix may be out of date. From DOS 3.20 on, the five standard entries are therefore
    // taken from there.
    if (moved && saved.pointerSegment != 0 && dos_calls::DosVersion() >= 320) {
        pc::ReadMemory(saved.pointerSegment, saved.pointerOffset, table, INHERITED_HANDLES);
    }
    // This only hides the other handles. No file is closed, so they are valid again once
    // RestoreHandleTable writes the old entries back.
    std::memset(table + INHERITED_HANDLES, CLOSED_HANDLE, HANDLE_TABLE_SIZE - INHERITED_HANDLES);
    pc::WriteMemory(state.psp, PSP_HANDLE_TABLE, table, HANDLE_TABLE_SIZE);
    pc::WriteMemoryWord(state.psp, PSP_HANDLE_COUNT, HANDLE_TABLE_SIZE);
    pc::WriteMemoryWord(state.psp, PSP_HANDLE_POINTER, PSP_HANDLE_TABLE);
    pc::WriteMemoryWord(state.psp, PSP_HANDLE_POINTER + 2, state.psp);
}

// Must run after UndoRedirections: the duplicates were made in the temporary table, and their
// entries are overwritten here.
void RestoreHandleTable(const SwapState& state, const SavedHandles& saved) {
    pc::WriteMemory(state.psp, PSP_HANDLE_TABLE, saved.table, HANDLE_TABLE_SIZE);
    pc::WriteMemoryWord(state.psp, PSP_HANDLE_COUNT, saved.count);
    pc::WriteMemoryWord(state.psp, PSP_HANDLE_POINTER, saved.pointerOffset);
    pc::WriteMemoryWord(state.psp, PSP_HANDLE_POINTER + 2, saved.pointerSegment);
}

// Forces the saved duplicates back onto the standard handles.
void UndoRedirections(SavedHandles& saved) {
    for (int standard = 0; standard < 3; ++standard) {
        int& duplicate = saved.standard[standard];
        // Makes a second call harmless and lets a half-finished ApplyRedirections be undone, since
        // only handles with a duplicate are touched.
        if (duplicate == dos::NO_HANDLE) continue;
        dos::ForceDuplicate(duplicate, standard);
        dos::Close(duplicate);
        duplicate = dos::NO_HANDLE;
    }
}

uint16_t OpenRedirection(int standard, const Text& target, int& handle) {
    // The handle is returned through `handle`. It can be open even when an error is returned, as
    // after a failed seek, so the caller closes it by its value and not by the result.
    if (standard == 0) return dos::Open(target.View(), dos::OpenModeByte(dos::ACCESS_READ, dos::SHARE_DENY_WRITE), handle);
    const bool append = target.At(1) == '>';
    const Text name = append ? target.Copy(2, Text::kMaxLength) : target;
    // Without the leading ">" an existing file is emptied. When appending, a file is created only
    // if the open reports that there is none, and other errors are passed on.
    if (!append) return dos::Create(name.View(), 0, handle);
    const uint16_t error = dos::Open(name.View(), dos::OpenModeByte(dos::ACCESS_WRITE, dos::SHARE_DENY_WRITE), handle);
    if (error == dos::DOS_FILE_NOT_FOUND) return dos::Create(name.View(), 0, handle);
    if (error != dos::DOS_OK) return error;
    uint64_t position = 0;
    return dos::Seek(handle, 0, dos::SEEK_FROM_END, position);
}

// Standard input first, then output, then error: the standard handle is
// duplicated to keep it, the file forced onto it and the file's own handle
// closed. A failure undoes what was done.
uint16_t ApplyRedirections(const Redirections& redirections, SavedHandles& saved) {
    const Text* targets[3] = {&redirections.input, &redirections.output, &redirections.error};
    for (int standard = 0; standard < 3; ++standard) {
        if (targets[standard]->Empty()) continue;
        int file = dos::NO_HANDLE;
        uint16_t error = OpenRedirection(standard, *targets[standard], file);
        // The old handle must be duplicated before the file is forced onto it, or there would be
        // nothing to go back to.
        if (error == dos::DOS_OK) error = dos::DuplicateHandle(standard, saved.standard[standard]);
        if (error == dos::DOS_OK) error = dos::ForceDuplicate(file, standard);
        if (file != dos::NO_HANDLE) dos::Close(file);
        if (error != dos::DOS_OK) {
            UndoRedirections(saved);
            // The DOS error is kept in the low part: a missing input file, error 2, gives 602h.
            return static_cast<uint16_t>(0x600 + error);
        }
    }
    return 0;
}

// ---- The environment ---------------------------------------------------------------------

uint16_t Paragraphs(std::size_t bytes) { return static_cast<uint16_t>((bytes + 15) / 16); }

// Where the child's environment goes: behind the resident piece when the
// door is swapped out, else a block of its own. 0 with nothing to place.
bool PlaceEnvironment(const SwapState& state, const std::vector<uint8_t>& environment, uint16_t& segment,
                      bool& ownBlock) {
    segment = 0;
    ownBlock = false;
    if (environment.empty()) return true;
    const uint16_t paragraphs = Paragraphs(environment.size());
    if (state.medium.method != SWAP_NONE) {
        // The environment has to fit in the part of the main block that has been written out. It
        // overwrites that part, which only reading the image back can repair.
        if (paragraphs > state.mainBlockSize - RESIDENT_PARAGRAPHS) return false;
        segment = static_cast<uint16_t>(state.psp + RESIDENT_PARAGRAPHS);
    } else {
        uint16_t largest = 0;
        if (dos_calls::Allocate(paragraphs, segment, largest) != 0) return false;
        ownBlock = true;
    }
    // Pieces of 8000h bytes keep the count within 16 bits and move the segment by whole
    // paragraphs. For 40,000 bytes, 32,768 go to `segment` and 7,232 to `segment` + 800h.
    for (std::size_t done = 0; done < environment.size(); done += 0x8000) {
        const std::size_t count = std::min<std::size_t>(environment.size() - done, 0x8000);
        pc::WriteMemory(static_cast<uint16_t>(segment + done / 16), 0, environment.data() + done,
                        static_cast<uint16_t>(count));
    }
    return true;
}

// ---- The resident step -------------------------------------------------------------------

// Shrinks the door to its resident piece (and the environment behind it),
// frees the further blocks, runs the child and takes the memory back.
uint16_t RunResident(SwapState& state, uint16_t environmentSegment, uint16_t environmentParagraphs,
                     SavedHandles& saved) {
    // Expects the image written, the redirections applied and the EXEC block filled in. It undoes
    // the redirections on both ways out, while the handle table and the prefix are left to
    // SwapAndExec.
    const bool swapping = state.medium.method != SWAP_NONE;
    if (swapping) {
        uint16_t largest = 0;
        const uint16_t kept = static_cast<uint16_t>(RESIDENT_PARAGRAPHS + (environmentSegment ? environmentParagraphs : 0));
        if (dos_calls::Resize(state.psp, kept, largest) != 0) {
            UndoRedirections(saved);
            // The further blocks are still in place, but the environment may already lie over the
            // main block's contents, so that part is read back even though nothing was given up.
            ReadImageBack(state, false);
            return 0x501;
        }
        bool intact = false;
        // The list is complete before the first block is freed, so freeing does not disturb the
        // walk.
        for (const MemoryBlock& block : FurtherBlocks(state, intact)) dos_calls::Free(block.Segment());
    }
    const uint16_t execError = dos_calls::Exec(state.psp, RESIDENT_PROGRAM, state.psp, RESIDENT_EXEC_BLOCK);
    // An EXEC error is returned as 300h plus the DOS error; otherwise the child's return code is
    // fetched before any further DOS calls are made for the clean-up.
    const uint16_t result = execError ? static_cast<uint16_t>(0x300 + execError) : dos_calls::ChildReturnCode();
    UndoRedirections(saved);
    if (swapping) ReadImageBack(state, true);
    return result;
}

bool ReadOnlyDirectory(const Text& directory) {
    std::string name = directory.Str();
    // The closing backslash is taken off for the attribute query, except in a root such as "C:\",
    // where it is part of the name.
    if (name.size() > 3 && (name.back() == '\\' || name.back() == '/')) name.pop_back();
    uint8_t attributes = 0;
    // A directory whose attributes cannot be read counts as read-only and is passed over.
    return dos::GetAttributes(name, attributes) != dos::DOS_OK || (attributes & dos::ATTR_READ_ONLY);
}

}  // namespace

bool ReadMemoryLayout(SwapState& state) {
    state.psp = dos_calls::CurrentPsp();
    if (state.psp == 0) return false;
    // The control block of a memory block is the paragraph in front of it, so the main block's
    // header is at the prefix segment minus one.
    const MemoryBlock main = dos_calls::ReadBlock(static_cast<uint16_t>(state.psp - 1));
    if (!main.Valid() || main.owner != state.psp || main.size <= RESIDENT_PARAGRAPHS) return false;
    state.mainBlockSize = main.size;
    state.environment = pc::ReadMemoryWord(state.psp, PSP_ENVIRONMENT);
    // The empty visitor makes this a pure check of the chain.
    return WalkChain([](const MemoryBlock&) {});
}

bool FindSwapDirectory(Text& directory) {
    const Text candidates[] = {GetEnvVar("TMP"), GetEnvVar("TEMP"), ".\\", "\\"};
    for (const Text& candidate : candidates) {
        if (candidate.Empty()) continue;
        // The expansion changes its argument, so it works on a copy.
        Text expanded = candidate;
        if (ExpandPath(expanded, true) != PATH_IS_DIRECTORY) continue;
        if (ReadOnlyDirectory(expanded)) continue;
        directory = expanded;
        return true;
    }
    return false;
}

bool MakePreDos3SwapName(const Text& directory, Text& name) {
    std::string candidate = directory.Str() + SWAP_FILE_BASE;
    for (int tries = 0; tries < SWAP_NAME_TRIES; ++tries) {
        uint8_t attributes = 0;
        // Only "file not found" makes a name free. An existing file and any other error both lead
        // to the next candidate.
        if (dos::GetAttributes(candidate, attributes) == dos::DOS_FILE_NOT_FOUND) {
            name = Text(candidate);
            return true;
        }
        std::size_t at = candidate.size() - 1;
        if (static_cast<unsigned char>(candidate[at]) >= 'Z') {
            --at;
            if (candidate[at] == '.') --at;
        }
        ++candidate[at];
    }
    return false;
}

int PrepareSwap(uint16_t methods, const Text& swapFileName, SwapState& state) {
    // Has to be set before FurtherBlocks is called, which uses it to leave the environment block
    // out.
    state.keepEnvironment = (methods & KEEP_ENVIRONMENT) != 0;
    if (!ReadMemoryLayout(state)) return SWAP_BAD_LAYOUT;
    bool intact = false;
    const std::vector<MemoryBlock> blocks = FurtherBlocks(state, intact);
    if (!intact) return SWAP_BAD_LAYOUT;
    state.totalParagraphs = static_cast<uint32_t>(state.mainBlockSize) - RESIDENT_PARAGRAPHS;
    // Each further block costs two paragraphs beyond its contents, one for the descriptor and one
    // for the control block. A main block of 4,096 paragraphs and one further block of 10 need
    // 4,008 + 12 = 4,020.
    for (const MemoryBlock& block : blocks) state.totalParagraphs += block.size + 2u;
    state.furtherBlocks = static_cast<uint16_t>(blocks.size());
    state.medium = SwapMedium();
    // The scratch place lies in the resident piece, so it is still there after the main block has
    // been shrunk.
    state.medium.scratchSegment = state.psp;
    state.medium.scratchOffset = RESIDENT_MOVE;

    const uint16_t order[2] = {static_cast<uint16_t>((methods & XMS_FIRST) ? SWAP_XMS : SWAP_EMS),
                               static_cast<uint16_t>((methods & XMS_FIRST) ? SWAP_EMS : SWAP_XMS)};
    // A medium that is not allowed or cannot be reserved is passed over for the next one, and the
    // file comes last.
    for (const uint16_t medium : order) {
        if (!(methods & medium)) continue;
        if (medium == SWAP_EMS && ReserveEms(state.totalParagraphs, state.medium)) return SWAP_TO_EMS;
        if (medium == SWAP_XMS && ReserveXms(state.totalParagraphs, state.medium)) return SWAP_TO_XMS;
    }
    if ((methods & SWAP_FILE) &&
        ReserveFile(swapFileName, (methods & DOS_TEMP_NAME) != 0, (methods & HIDE_SWAP_FILE) != 0,
                    !(methods & NO_PREALLOCATE), (methods & CHECK_NETWORK) != 0, state.totalParagraphs, state.medium)) {
        return SWAP_TO_FILE;
    }
    state.medium.method = SWAP_NONE;
    return SWAP_NO_MEDIUM;
}

uint16_t SwapAndExec(SwapState& state, const Text& program, const Text& parameters,
                     const std::vector<uint8_t>& environment, const Redirections& redirections) {
    // The layout is read into a copy, so a failure leaves `state` as it was. It is read here
    // because a run without a swap comes without PrepareSwap and has no layout yet.
    SwapState layout = state;
    if (!ReadMemoryLayout(layout)) return 0x102;
    state.psp = layout.psp;
    state.mainBlockSize = layout.mainBlockSize;
    state.environment = layout.environment;
    const uint8_t method = state.medium.method;
    if (method != SWAP_NONE && method != SWAP_TO_EMS && method != SWAP_TO_XMS && method != SWAP_TO_FILE) return 0x500;

    std::vector<uint8_t> savedPrefix(SAVED_PREFIX_BYTES);
    // Must come before WriteImage, which already uses the descriptor and scratch areas in these
    // bytes. The copy is kept outside the emulated memory, so neither the swap nor the child can
    // change it.
    pc::ReadMemory(state.psp, SAVED_PREFIX_OFFSET, savedPrefix.data(), SAVED_PREFIX_BYTES);
    auto restorePrefix = [&] { pc::WriteMemory(state.psp, SAVED_PREFIX_OFFSET, savedPrefix.data(), SAVED_PREFIX_BYTES); };

    if (method != SWAP_NONE) {
        if (const uint16_t error = WriteImage(state)) {
            restorePrefix();
            return error;
        }
    }
    WriteResidentPiece(state);
    SavedHandles saved;
    // The table is replaced before the redirections, so the handles they open land in the
    // temporary table. The ways out go in the opposite order.
    SaveHandleTable(state, saved);
    if (const uint16_t error = ApplyRedirections(redirections, saved)) {
        RestoreHandleTable(state, saved);
        restorePrefix();
        return error;
    }
    uint16_t environmentSegment = 0;
    bool environmentBlock = false;
    if (!PlaceEnvironment(state, environment, environmentSegment, environmentBlock)) {
        UndoRedirections(saved);
        RestoreHandleTable(state, saved);
        restorePrefix();
        return 0x400;
    }
    WriteExecBlock(state, environmentSegment, program, parameters);
    const uint16_t result = RunResident(state, environmentSegment, Paragraphs(environment.size()), saved);
    // DOS has given the child its own copy, so the block made for a run without a swap is no
    // longer needed.
    if (environmentBlock) dos_calls::Free(environmentSegment);
    RestoreHandleTable(state, saved);
    restorePrefix();
    return result;
}

// SwapAndExec never releases the medium, even on an error, so this call belongs after it whatever
// the result.
void ReleaseSwap(SwapState& state) { ReleaseMedium(state.medium); }
