// Thin wrappers: each sets the registers of one DOS function, raises
// interrupt 21h and reads the answer. A function DOS does not serve leaves
// the registers as they were, so each starts from a failure answer.

#include "shell/dos_calls.h"

#include "platform/pc/pc_bus.h"

namespace dos_calls {
namespace {

constexpr uint8_t DOS_INTERRUPT = 0x21;
constexpr uint16_t NOT_SERVED = 1;  // "invalid function"

pc::Registers Call(uint16_t ax, pc::Registers registers = {}) {
    registers.ax = ax;
    registers.SetCarry(true);
    pc::Interrupt(DOS_INTERRUPT, registers);
    return registers;
}

// The DOS error of an answer; `function` is what AX held on the call, which
// an unserved function leaves there.
uint16_t ErrorOf(const pc::Registers& registers, uint16_t function) {
    if (!registers.Carry()) return 0;
    return (registers.ax == function || registers.ax == 0) ? NOT_SERVED : registers.ax;
}

}  // namespace

uint16_t CurrentPsp() {
    pc::Registers registers;
    registers.bx = 0;
    return Call(0x6200, registers).bx;
}

uint16_t FirstMemoryBlock() {
    pc::Registers in;
    in.es = 0;
    in.bx = 0;
    const pc::Registers out = Call(0x5200, in);
    if (out.es == 0 && out.bx == 0) return 0;
    uint16_t first = 0;
    pc::ReadMemory(out.es, static_cast<uint16_t>(out.bx - 2), &first, 2);
    return first;
}

int DosVersion() {
    const pc::Registers out = Call(0x3000);
    if (out.ax == 0x3000) return 0;  // nobody answered
    const int major = out.AL() == 0 ? 1 : out.AL();  // DOS 1 answers 0
    return major * 100 + out.AH();
}

uint16_t Allocate(uint16_t paragraphs, uint16_t& segment, uint16_t& largest) {
    pc::Registers in;
    in.bx = paragraphs;
    const pc::Registers out = Call(0x4800, in);
    const uint16_t error = ErrorOf(out, 0x4800);
    segment = error ? 0 : out.ax;
    largest = error ? (error == NOT_SERVED ? 0 : out.bx) : paragraphs;
    return error;
}

uint16_t LargestFreeBlock() {
    uint16_t segment = 0, largest = 0;
    if (Allocate(0xFFFF, segment, largest) == 0) {
        Free(segment);
        return 0xFFFF;
    }
    return largest;
}

uint16_t Free(uint16_t segment) {
    pc::Registers in;
    in.es = segment;
    return ErrorOf(Call(0x4900, in), 0x4900);
}

uint16_t Resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest) {
    pc::Registers in;
    in.es = segment;
    in.bx = paragraphs;
    const pc::Registers out = Call(0x4A00, in);
    const uint16_t error = ErrorOf(out, 0x4A00);
    largest = error ? out.bx : paragraphs;
    return error;
}

uint16_t Exec(uint16_t nameSegment, uint16_t nameOffset, uint16_t blockSegment, uint16_t blockOffset) {
    pc::Registers in;
    in.ds = nameSegment;
    in.dx = nameOffset;
    in.es = blockSegment;
    in.bx = blockOffset;
    return ErrorOf(Call(0x4B00, in), 0x4B00);
}

uint16_t ChildReturnCode() { return Call(0x4D00).ax; }

uint16_t CreateUnique(const std::string& directory, uint8_t attributes, uint16_t scratchSegment,
                      uint16_t scratchOffset, int& handle, std::string& fullName) {
    handle = -1;
    constexpr std::size_t NAME_ROOM = 13;  // DOS appends a name of up to 12 characters and a NUL
    std::string buffer = directory;
    buffer.append(NAME_ROOM + 1, '\0');
    // The scratch bytes belong to the program: they are put back afterwards.
    std::string kept(buffer.size(), '\0');
    pc::ReadMemory(scratchSegment, scratchOffset, kept.data(), static_cast<uint16_t>(kept.size()));
    pc::WriteMemory(scratchSegment, scratchOffset, buffer.data(), static_cast<uint16_t>(buffer.size()));
    pc::Registers in;
    in.cx = attributes;
    in.ds = scratchSegment;
    in.dx = scratchOffset;
    const pc::Registers out = Call(0x5A00, in);
    pc::ReadMemory(scratchSegment, scratchOffset, buffer.data(), static_cast<uint16_t>(buffer.size()));
    pc::WriteMemory(scratchSegment, scratchOffset, kept.data(), static_cast<uint16_t>(kept.size()));
    if (const uint16_t error = ErrorOf(out, 0x5A00)) return error;
    fullName = buffer.substr(0, buffer.find('\0'));
    handle = out.ax;
    return 0;
}

bool HandleIsRemote(int handle) {
    pc::Registers in;
    in.bx = static_cast<uint16_t>(handle);
    in.dx = 0;
    const pc::Registers out = Call(0x440A, in);
    return !out.Carry() && (out.dx & 0x8000) != 0;
}

MemoryBlock ReadBlock(uint16_t header) {
    uint8_t bytes[5] = {};
    pc::ReadMemory(header, 0, bytes, sizeof bytes);
    MemoryBlock block;
    block.header = header;
    block.signature = static_cast<char>(bytes[0]);
    block.owner = static_cast<uint16_t>(bytes[1] | (bytes[2] << 8));
    block.size = static_cast<uint16_t>(bytes[3] | (bytes[4] << 8));
    return block;
}

void WriteBlockHeader(const MemoryBlock& block) {
    const uint8_t bytes[5] = {static_cast<uint8_t>(block.signature), static_cast<uint8_t>(block.owner & 0xFF),
                              static_cast<uint8_t>(block.owner >> 8), static_cast<uint8_t>(block.size & 0xFF),
                              static_cast<uint8_t>(block.size >> 8)};
    pc::WriteMemory(block.header, 0, bytes, sizeof bytes);
}

}  // namespace dos_calls
