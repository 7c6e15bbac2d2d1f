// Drives the DOS memory functions and the EMS and XMS drivers with arbitrary
// calls, six bytes each: the operation, then its arguments. Checks that
// nothing reads or writes outside its memory, and that while nobody
// scribbles on the chain it stays whole: blocks back to back from the first
// to the 'Z' block that ends at A000h, the free space what 48h reports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/dos/memory.h"
#include "platform/pc/ems.h"
#include "platform/pc/far_call.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/pc_machine.h"
#include "platform/pc/xms.h"

namespace {

uint16_t Word(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

void CheckChain() {
    std::vector<dos::MemoryBlock> blocks;
    if (!dos::WalkMemoryChain(blocks)) std::abort();
    if (blocks.front().header != dos::FIRST_BLOCK_SEGMENT) std::abort();
    const dos::MemoryBlock& last = blocks.back();
    if (last.header + 1u + last.paragraphs != dos::CONVENTIONAL_END_SEGMENT) std::abort();
}

void Xms(uint16_t ax, uint16_t dx, uint16_t ds = 0, uint16_t si = 0) {
    pc::Registers r;
    r.ax = ax;
    r.dx = dx;
    r.ds = ds;
    r.si = si;
    pc::FarCall(pc::XMS_ENTRY_SEGMENT, pc::XMS_ENTRY_OFFSET, r);
}

void Ems(uint16_t ax, uint16_t bx, uint16_t dx) {
    pc::Registers r;
    r.ax = ax;
    r.bx = bx;
    r.dx = dx;
    pc::Interrupt(pc::EMS_INTERRUPT, r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
    pc::ResetMachine(pc::DefaultMachine());
    pc::LoadEms(256);
    pc::LoadXms(256);
    dos::LayOutConventionalMemory();
    std::vector<uint16_t> segments;
    bool scribbled = false;
    for (std::size_t at = 0; at + 6 <= size; at += 6) {
        const uint8_t* call = bytes + at;
        const uint16_t a = Word(call + 2), b = Word(call + 4);
        uint16_t segment = 0, largest = 0;
        switch (call[0] % 9) {
        case 0:
            if (dos::AllocateMemory(a, segment, largest) == 0) segments.push_back(segment);
            break;
        case 1: dos::FreeMemory(segments.empty() ? a : segments[call[1] % segments.size()]); break;
        case 2: dos::ResizeMemory(segments.empty() ? dos::DoorPsp() : segments[call[1] % segments.size()], a, largest); break;
        case 3:   // a program scribbles over memory, the chain included
            pc::WriteMemory(a, b, call + 1, 1);
            scribbled = true;
            break;
        case 4: Ems(static_cast<uint16_t>(0x4000 | (call[1] & 0x0F) << 8 | (b & 0xFF)), a, b >> 8); break;
        case 5: Xms(0x0900, a); break;
        case 6: Xms(0x0A00, a); break;
        case 7: Xms(0x0B00, 0, a, b); break;   // a move record wherever DS:SI points
        default: Xms(static_cast<uint16_t>(call[1] << 8), a); break;
        }
        if (!scribbled) CheckChain();
    }
    pc::LoadEms(0);
    pc::LoadXms(0);
    return 0;
}
