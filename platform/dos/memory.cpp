// DOS conventional memory: the start-up layout, the chain walk, and the
// allocation functions 48h, 49h and 4Ah with DOS's first-fit strategy.
#include "platform/dos/memory.h"

#include <unistd.h>

#include <array>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/ascii_case.h"
#include "platform/dos/environment.h"
#include "platform/dos/dos_files.h"
#include "platform/pc/memory_words.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/pc_machine.h"

namespace dos {
namespace {

constexpr uint16_t SYSTEM_DATA_PARAGRAPHS = 0x00F4;
constexpr uint16_t HOST_SHELL_PARAGRAPHS = 0x00C0;
constexpr uint16_t HOST_SHELL_ENVIRONMENT_PARAGRAPHS = 0x0041;
constexpr uint16_t HOST_ENVIRONMENT_PARAGRAPHS = 0x0020;
constexpr uint16_t HOST_MAIN_PARAGRAPHS = 0x3800;
constexpr uint16_t RESIDENT_AREA_PARAGRAPHS = CONVENTIONAL_END_SEGMENT - LAST_BLOCK_SEGMENT - 1;
constexpr uint16_t MAX_COMMAND_TAIL = 126;
constexpr uint16_t MAX_CHAIN_BLOCKS = 0xA000;
// Marks memory on which DOS has been laid out (a rebuilt machine's memory is zero).
constexpr std::array<uint8_t, 8> LOADED_MARK = {'D', 'O', 'S', 'D', 'A', 'T', 'A', 0};

struct MemoryState {
    uint16_t currentPsp = 0;
    uint16_t doorPsp = 0;
    DosVersion version;   // as the PSPs carry it
};

MemoryState state;

uint8_t ReadByte(uint16_t segment, uint16_t offset) {
    uint8_t value = 0;
    pc::ReadMemory(segment, offset, &value, 1);
    return value;
}

void WriteByte(uint16_t segment, uint16_t offset, uint8_t value) { pc::WriteMemory(segment, offset, &value, 1); }

void WriteBytes(uint16_t segment, uint16_t offset, const std::string& bytes) {
    pc::WriteMemory(segment, offset, bytes.data(), static_cast<uint16_t>(bytes.size()));
}

uint16_t Next(uint16_t header, uint16_t paragraphs) { return static_cast<uint16_t>(header + 1 + paragraphs); }

void WriteHeader(uint16_t header, uint8_t kind, uint16_t owner, uint16_t paragraphs, std::string_view name = {}) {
    WriteByte(header, MCB_KIND, kind);
    pc::WriteMemoryWord(header, MCB_OWNER, owner);
    pc::WriteMemoryWord(header, MCB_SIZE, paragraphs);
    char field[MCB_NAME_LENGTH] = {};
    if (!name.empty()) std::memcpy(field, name.data(), std::min<std::size_t>(name.size(), MCB_NAME_LENGTH));
    pc::WriteMemory(header, MCB_NAME, field, MCB_NAME_LENGTH);
}

MemoryBlock ReadHeader(uint16_t header) {
    MemoryBlock block;
    block.header = header;
    block.kind = ReadByte(header, MCB_KIND);
    block.owner = pc::ReadMemoryWord(header, MCB_OWNER);
    block.paragraphs = pc::ReadMemoryWord(header, MCB_SIZE);
    char field[MCB_NAME_LENGTH + 1] = {};
    pc::ReadMemory(header, MCB_NAME, field, MCB_NAME_LENGTH);
    block.name = field;
    return block;
}

// Memory a block gave up goes back to Linux; it reads as zeros afterwards.
void ReleaseParagraphs(uint16_t firstSegment, uint32_t paragraphs) { pc::DiscardMemory(firstSegment, paragraphs); }

// ---- The start-up layout -------------------------------------------------------------------------

std::string ReadProcFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string ProgramPath() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

// The block's name: the program's file name up to its first dot, upper case.
std::string ProgramBlockName(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    name = name.substr(0, std::min<std::size_t>(name.find('.'), MCB_NAME_LENGTH));
    for (char& c : name) c = AsciiUpper(c);
    return name;
}

// " ARG1 ARG2": the parameters as DOS hands them over, cut at 126 characters.
std::string CommandTail() {
    const std::string line = ReadProcFile("/proc/self/cmdline");
    std::string tail;
    std::size_t start = line.find('\0');
    while (start != std::string::npos && start + 1 < line.size()) {
        const std::size_t end = line.find('\0', start + 1);
        tail += " " + line.substr(start + 1, end - start - 1);
        start = end;
    }
    return tail.substr(0, MAX_COMMAND_TAIL);
}

// The environment block's bytes: entries (as many as fit), an empty one,
// the string count 1 and the program's path.
std::string EnvironmentBlock(const std::string& programPath) {
    const std::string trailer = std::string("\0\1\0", 3) + programPath + '\0';
    std::string block;
    for (const std::string& entry : DosEnvironment()) {
        if (block.size() + entry.size() + 1 + trailer.size() > MAX_ENVIRONMENT_BYTES) continue;
        block += entry + '\0';
    }
    if (block.empty()) block += '\0';   // an empty environment still ends with two zeros
    return block + trailer;
}

void WriteBlankFcb(uint16_t segment, uint16_t offset) {
    WriteByte(segment, offset, 0);
    WriteBytes(segment, static_cast<uint16_t>(offset + 1), std::string(11, ' '));
}

uint16_t Paragraphs(std::size_t bytes) { return static_cast<uint16_t>((bytes + PARAGRAPH_BYTES - 1) / PARAGRAPH_BYTES); }

}  // namespace

void LayOutConventionalMemory() {
    state = MemoryState{};
    state.version = Version();
    pc::WriteMemory(LIST_OF_LISTS_SEGMENT, 0, LOADED_MARK.data(), LOADED_MARK.size());
    pc::WriteMemoryWord(LIST_OF_LISTS_SEGMENT, LIST_OF_LISTS_OFFSET - 2, FIRST_BLOCK_SEGMENT);

    // DOS's own data, then the host's command processor and the host BBS that started the door.
    uint16_t header = FIRST_BLOCK_SEGMENT;
    WriteHeader(header, BLOCK_MIDDLE, OWNER_DOS, SYSTEM_DATA_PARAGRAPHS, "SD");
    header = Next(header, SYSTEM_DATA_PARAGRAPHS);
    const uint16_t shellPsp = static_cast<uint16_t>(header + 1);
    WriteHeader(header, BLOCK_MIDDLE, shellPsp, HOST_SHELL_PARAGRAPHS, "COMMAND");
    const uint16_t shellEnvironment = static_cast<uint16_t>(Next(header, HOST_SHELL_PARAGRAPHS) + 1);
    WriteProgramPrefix(shellPsp, HOST_SHELL_PARAGRAPHS, shellPsp, shellEnvironment, "");
    header = Next(header, HOST_SHELL_PARAGRAPHS);
    WriteHeader(header, BLOCK_MIDDLE, shellPsp, HOST_SHELL_ENVIRONMENT_PARAGRAPHS);
    WriteBytes(shellEnvironment, 0, std::string("COMSPEC=C:\\COMMAND.COM\0\0", 25));
    header = Next(header, HOST_SHELL_ENVIRONMENT_PARAGRAPHS);
    const uint16_t hostEnvironment = static_cast<uint16_t>(header + 1);
    const uint16_t hostPsp = static_cast<uint16_t>(Next(header, HOST_ENVIRONMENT_PARAGRAPHS) + 1);
    WriteHeader(header, BLOCK_MIDDLE, hostPsp, HOST_ENVIRONMENT_PARAGRAPHS);
    WriteBytes(hostEnvironment, 0, std::string("COMSPEC=C:\\COMMAND.COM\0\0", 25));
    header = Next(header, HOST_ENVIRONMENT_PARAGRAPHS);
    WriteHeader(header, BLOCK_MIDDLE, hostPsp, HOST_MAIN_PARAGRAPHS, "HOSTBBS");
    WriteProgramPrefix(hostPsp, HOST_MAIN_PARAGRAPHS, shellPsp, hostEnvironment, " /N1");
    header = Next(header, HOST_MAIN_PARAGRAPHS);

    // The door: its environment block, then its main block starting with its PSP.
    const std::string programPath = ProgramPath();
    const std::string environment = EnvironmentBlock(programPath);
    const uint16_t environmentParagraphs = Paragraphs(environment.size());
    const uint16_t doorEnvironment = static_cast<uint16_t>(header + 1);
    const uint16_t doorPsp = static_cast<uint16_t>(Next(header, environmentParagraphs) + 1);
    WriteHeader(header, BLOCK_MIDDLE, doorPsp, environmentParagraphs);
    pc::WriteMemory(doorEnvironment, 0, environment.data(), static_cast<uint16_t>(environment.size()));
    header = Next(header, environmentParagraphs);
    WriteHeader(header, BLOCK_MIDDLE, doorPsp, DOOR_MAIN_BLOCK_PARAGRAPHS, ProgramBlockName(programPath));
    WriteProgramPrefix(doorPsp, DOOR_MAIN_BLOCK_PARAGRAPHS, hostPsp, doorEnvironment, CommandTail());
    header = Next(header, DOOR_MAIN_BLOCK_PARAGRAPHS);

    // Free memory up to the resident driver's area at the top.
    WriteHeader(header, BLOCK_MIDDLE, OWNER_FREE, static_cast<uint16_t>(LAST_BLOCK_SEGMENT - header - 1));
    WriteHeader(LAST_BLOCK_SEGMENT, BLOCK_LAST, OWNER_DOS, RESIDENT_AREA_PARAGRAPHS, "SC");
    state.doorPsp = doorPsp;
    state.currentPsp = doorPsp;
}

void EnsureDosMemory() {
    std::array<uint8_t, LOADED_MARK.size()> mark{};
    pc::ReadMemory(LIST_OF_LISTS_SEGMENT, 0, mark.data(), mark.size());
    if (mark != LOADED_MARK || state.doorPsp == 0) LayOutConventionalMemory();
}

DosVersion Version() { return DosVersion{pc::Machine().dosMajor, pc::Machine().dosMinor}; }

void GetListOfLists(uint16_t& segment, uint16_t& offset) {
    EnsureDosMemory();
    segment = LIST_OF_LISTS_SEGMENT;
    offset = LIST_OF_LISTS_OFFSET;
}

uint16_t CurrentPsp() {
    EnsureDosMemory();
    return state.currentPsp;
}

void SetCurrentPsp(uint16_t segment) {
    EnsureDosMemory();
    state.currentPsp = segment;
}

uint16_t DoorPsp() {
    EnsureDosMemory();
    return state.doorPsp;
}

void WriteProgramPrefix(uint16_t psp, uint16_t paragraphs, uint16_t parent, uint16_t environment,
                        const std::string& tail) {
    const std::string cut = tail.substr(0, MAX_COMMAND_TAIL);
    const std::string start("\xCD\x20", 2);
    WriteBytes(psp, 0, start);
    pc::WriteMemoryWord(psp, PSP_MEMORY_TOP, static_cast<uint16_t>(psp + paragraphs));
    WriteBytes(psp, 0x05, std::string("\x9A\xF0\xFE\x1D\xF0", 5));   // far call into DOS (CP/M style)
    pc::WriteMemoryWord(psp, PSP_PARENT, parent);
    for (uint8_t i = 0; i < PSP_HANDLE_ENTRIES; ++i) {
        static constexpr uint8_t STANDARD[5] = {1, 1, 1, 0, 2};   // CON CON CON AUX PRN
        WriteByte(psp, static_cast<uint16_t>(PSP_HANDLE_TABLE + i), i < 5 ? STANDARD[i] : HANDLE_CLOSED);
    }
    pc::WriteMemoryWord(psp, PSP_ENVIRONMENT, environment);
    pc::WriteMemoryWord(psp, PSP_HANDLE_COUNT, PSP_HANDLE_ENTRIES);
    pc::WriteMemoryWord(psp, PSP_HANDLE_POINTER, PSP_HANDLE_TABLE);
    pc::WriteMemoryWord(psp, PSP_HANDLE_POINTER + 2, psp);
    pc::WriteMemoryWord(psp, 0x38, 0xFFFF);
    pc::WriteMemoryWord(psp, 0x3A, 0xFFFF);
    WriteByte(psp, PSP_DOS_VERSION, state.version.major);
    WriteByte(psp, PSP_DOS_VERSION + 1, state.version.minor);
    WriteBytes(psp, 0x50, std::string("\xCD\x21\xCB", 3));
    WriteBlankFcb(psp, PSP_FCB1);
    WriteBlankFcb(psp, PSP_FCB2);
    WriteByte(psp, PSP_COMMAND_TAIL, static_cast<uint8_t>(cut.size()));
    WriteBytes(psp, PSP_COMMAND_TAIL + 1, cut + '\r');
}

void SetBlockOwner(uint16_t segment, uint16_t owner, const std::string& name) {
    const auto header = static_cast<uint16_t>(segment - 1);
    WriteHeader(header, ReadByte(header, MCB_KIND), owner, pc::ReadMemoryWord(header, MCB_SIZE), name);
}

bool WalkMemoryChain(std::vector<MemoryBlock>& blocks) {
    EnsureDosMemory();
    blocks.clear();
    uint16_t header = pc::ReadMemoryWord(LIST_OF_LISTS_SEGMENT, LIST_OF_LISTS_OFFSET - 2);
    for (uint16_t count = 0; count < MAX_CHAIN_BLOCKS; ++count) {
        const MemoryBlock block = ReadHeader(header);
        if (block.kind != BLOCK_MIDDLE && block.kind != BLOCK_LAST) return false;
        const uint32_t end = static_cast<uint32_t>(header) + 1 + block.paragraphs;
        if (end > CONVENTIONAL_END_SEGMENT) return false;
        blocks.push_back(block);
        if (block.kind == BLOCK_LAST) return true;
        header = static_cast<uint16_t>(end);
    }
    return false;
}

namespace {

// Joins every run of free blocks into its first, as DOS does while it
// searches; the chain is re-read afterwards.
bool JoinFreeBlocks(std::vector<MemoryBlock>& blocks) {
    if (!WalkMemoryChain(blocks)) return false;
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
        if (blocks[i].owner != OWNER_FREE) continue;
        std::size_t last = i;
        uint32_t paragraphs = blocks[i].paragraphs;
        while (last + 1 < blocks.size() && blocks[last + 1].owner == OWNER_FREE) {
            ++last;
            paragraphs += 1u + blocks[last].paragraphs;
        }
        if (last == i) continue;
        WriteHeader(blocks[i].header, blocks[last].kind, OWNER_FREE, static_cast<uint16_t>(paragraphs));
        i = last;
    }
    return WalkMemoryChain(blocks);
}

// Makes `block` exactly `paragraphs` long for `owner`; what is left over
// becomes a free block behind it (and goes back to Linux).
void TakeFrom(const MemoryBlock& block, uint32_t available, uint16_t paragraphs, uint16_t owner, uint8_t lastKind,
              bool keepName) {
    if (available == paragraphs) {
        WriteByte(block.header, MCB_KIND, lastKind);
        pc::WriteMemoryWord(block.header, MCB_OWNER, owner);
        pc::WriteMemoryWord(block.header, MCB_SIZE, paragraphs);
    } else {
        WriteByte(block.header, MCB_KIND, BLOCK_MIDDLE);
        pc::WriteMemoryWord(block.header, MCB_OWNER, owner);
        pc::WriteMemoryWord(block.header, MCB_SIZE, paragraphs);
        const uint16_t rest = Next(block.header, paragraphs);
        const auto restParagraphs = static_cast<uint16_t>(available - paragraphs - 1);
        WriteHeader(rest, lastKind, OWNER_FREE, restParagraphs);
        ReleaseParagraphs(static_cast<uint16_t>(rest + 1), restParagraphs);
    }
    if (!keepName) WriteHeader(block.header, ReadByte(block.header, MCB_KIND), owner, paragraphs);
}

const MemoryBlock* BlockAt(const std::vector<MemoryBlock>& blocks, uint16_t segment) {
    for (const MemoryBlock& block : blocks)
        if (block.Segment() == segment) return &block;
    return nullptr;
}

}  // namespace

uint16_t AllocateMemory(uint16_t paragraphs, uint16_t& segment, uint16_t& largest) {
    segment = 0;
    largest = 0;
    std::vector<MemoryBlock> blocks;
    if (!JoinFreeBlocks(blocks)) return DOS_MEMORY_BLOCKS_DAMAGED;
    for (const MemoryBlock& block : blocks) {
        if (block.owner != OWNER_FREE) continue;
        if (block.paragraphs >= paragraphs) {
            TakeFrom(block, block.paragraphs, paragraphs, state.currentPsp, block.kind, false);
            segment = block.Segment();
            return DOS_OK;
        }
        largest = std::max(largest, block.paragraphs);
    }
    return DOS_NOT_ENOUGH_MEMORY;
}

uint16_t FreeMemory(uint16_t segment) {
    std::vector<MemoryBlock> blocks;
    if (!WalkMemoryChain(blocks)) return DOS_MEMORY_BLOCKS_DAMAGED;
    const MemoryBlock* block = BlockAt(blocks, segment);
    if (block == nullptr) return DOS_BAD_BLOCK_ADDRESS;
    pc::WriteMemoryWord(block->header, MCB_OWNER, OWNER_FREE);
    ReleaseParagraphs(block->Segment(), block->paragraphs);
    return DOS_OK;
}

uint16_t ResizeMemory(uint16_t segment, uint16_t paragraphs, uint16_t& largest) {
    largest = 0;
    std::vector<MemoryBlock> blocks;
    if (!JoinFreeBlocks(blocks)) return DOS_MEMORY_BLOCKS_DAMAGED;
    const MemoryBlock* block = BlockAt(blocks, segment);
    if (block == nullptr) return DOS_BAD_BLOCK_ADDRESS;
    uint32_t available = block->paragraphs;
    uint8_t lastKind = block->kind;
    const std::size_t index = static_cast<std::size_t>(block - blocks.data());
    if (paragraphs > available && block->kind != BLOCK_LAST && index + 1 < blocks.size() &&
        blocks[index + 1].owner == OWNER_FREE) {
        available += 1u + blocks[index + 1].paragraphs;
        lastKind = blocks[index + 1].kind;
    }
    if (paragraphs > available) {
        largest = static_cast<uint16_t>(std::min<uint32_t>(available, 0xFFFF));
        return DOS_NOT_ENOUGH_MEMORY;
    }
    if (paragraphs < block->paragraphs || available > block->paragraphs)
        TakeFrom(*block, available, paragraphs, block->owner, lastKind, true);
    return DOS_OK;
}

}  // namespace dos
