// The XMS driver: the 2Fh installation answers, the far entry, and the
// handle table with a piece of real memory per block.
#include "platform/pc/xms.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/pc/far_call.h"
#include "platform/pc/host_memory.h"
#include "platform/pc/memory_words.h"

namespace pc {
namespace {

enum XmsError : uint8_t {
    XMS_NOT_IMPLEMENTED = 0x80,
    XMS_ALL_ALLOCATED = 0xA0,
    XMS_NO_HANDLE = 0xA1,
    XMS_BAD_HANDLE = 0xA2,
    XMS_BAD_SOURCE_HANDLE = 0xA3,
    XMS_BAD_SOURCE_OFFSET = 0xA4,
    XMS_BAD_DESTINATION_HANDLE = 0xA5,
    XMS_BAD_DESTINATION_OFFSET = 0xA6,
    XMS_BAD_LENGTH = 0xA7,
};

constexpr uint16_t XMS_VERSION = 0x0300;
constexpr uint16_t DRIVER_REVISION = 0x0266;
constexpr uint8_t INSTALLED = 0x80;
constexpr uint32_t REAL_MODE_LIMIT = 1u << 20;
constexpr uint32_t MOVE_CHUNK = 32768;

struct XmsBlock {
    bool used = false;
    uint32_t kilobytes = 0;
    HostMemory memory;
};

struct XmsDriver {
    bool loaded = false;
    uint32_t totalKilobytes = 0;
    uint32_t allocatedKilobytes = 0;
    std::array<XmsBlock, XMS_HANDLES> blocks;   // handle n is blocks[n - 1]
    SoftwareInterruptService previousMultiplex = nullptr;
    bool multiplexHooked = false;
};

XmsDriver& Driver() {
    static XmsDriver driver;
    return driver;
}

void Succeed(Registers& r) { r.ax = 1; }
void Fail(Registers& r, uint8_t error) {
    r.ax = 0;
    r.bx = static_cast<uint16_t>((r.bx & 0xFF00) | error);
}

XmsBlock* BlockOf(uint16_t handle) {
    if (handle == 0 || handle > XMS_HANDLES) return nullptr;
    XmsBlock& block = Driver().blocks[handle - 1];
    return block.used ? &block : nullptr;
}

uint32_t FreeKilobytes() { return Driver().totalKilobytes - Driver().allocatedKilobytes; }

void QueryFree(Registers& r) {
    const uint32_t free = FreeKilobytes();
    r.ax = static_cast<uint16_t>(std::min<uint32_t>(free, 0xFFFF));
    r.dx = r.ax;
    r.bx = static_cast<uint16_t>(r.bx & 0xFF00);
    if (free == 0) r.bx = static_cast<uint16_t>(r.bx | XMS_ALL_ALLOCATED);
}

void Allocate(Registers& r) {
    XmsDriver& driver = Driver();
    const uint32_t kilobytes = r.dx;
    if (kilobytes > FreeKilobytes()) return Fail(r, XMS_ALL_ALLOCATED);
    for (uint16_t handle = 1; handle <= XMS_HANDLES; ++handle) {
        XmsBlock& block = driver.blocks[handle - 1];
        if (block.used) continue;
        if (!block.memory.Allocate(std::size_t{kilobytes} * 1024)) return Fail(r, XMS_ALL_ALLOCATED);
        block.used = true;
        block.kilobytes = kilobytes;
        driver.allocatedKilobytes += kilobytes;
        r.dx = handle;
        return Succeed(r);
    }
    Fail(r, XMS_NO_HANDLE);
}

void Free(Registers& r) {
    XmsBlock* block = BlockOf(r.dx);
    if (block == nullptr) return Fail(r, XMS_BAD_HANDLE);
    Driver().allocatedKilobytes -= block->kilobytes;
    *block = XmsBlock{};
    Succeed(r);
}

// One side of a move: conventional memory (handle 0, offset is seg:off) or a block.
struct MoveEnd {
    XmsBlock* block = nullptr;
    uint32_t offset = 0;   // into the block, or a linear address below 1 MB
};

uint32_t ReadDword(uint16_t segment, uint16_t offset) {
    uint8_t b[4];
    ReadMemory(segment, offset, b, 4);
    return static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16) | static_cast<uint32_t>(b[3]) << 24;
}

bool ResolveEnd(uint16_t handle, uint32_t offset, uint32_t length, MoveEnd& end, uint8_t badHandle, uint8_t badOffset,
                uint8_t& error) {
    if (handle == 0) {
        end.offset = ((offset >> 16) << 4) + (offset & 0xFFFF);
        if (end.offset + uint64_t{length} > REAL_MODE_LIMIT) return error = badOffset, false;
        return true;
    }
    end.block = BlockOf(handle);
    if (end.block == nullptr) return error = badHandle, false;
    end.offset = offset;
    if (uint64_t{offset} + length > end.block->memory.Size()) return error = badOffset, false;
    return true;
}

// Conventional memory is reached through the bus, a piece below 64 KB at a time.
void ReadEnd(const MoveEnd& end, uint32_t at, uint8_t* bytes, uint32_t count) {
    if (end.block != nullptr) {
        std::memcpy(bytes, end.block->memory.Data() + end.offset + at, count);
        return;
    }
    const uint32_t linear = end.offset + at;
    ReadMemory(static_cast<uint16_t>(linear >> 4), static_cast<uint16_t>(linear & 0xF), bytes,
               static_cast<uint16_t>(count));
}

void WriteEnd(const MoveEnd& end, uint32_t at, const uint8_t* bytes, uint32_t count) {
    if (end.block != nullptr) {
        std::memcpy(end.block->memory.Data() + end.offset + at, bytes, count);
        return;
    }
    const uint32_t linear = end.offset + at;
    WriteMemory(static_cast<uint16_t>(linear >> 4), static_cast<uint16_t>(linear & 0xF), bytes,
                static_cast<uint16_t>(count));
}

void Move(Registers& r) {
    const uint32_t length = ReadDword(r.ds, static_cast<uint16_t>(r.si + XMS_MOVE_LENGTH));
    const uint16_t sourceHandle = ReadMemoryWord(r.ds, static_cast<uint16_t>(r.si + XMS_MOVE_SOURCE_HANDLE));
    const uint32_t sourceOffset = ReadDword(r.ds, static_cast<uint16_t>(r.si + XMS_MOVE_SOURCE_OFFSET));
    const uint16_t destinationHandle = ReadMemoryWord(r.ds, static_cast<uint16_t>(r.si + XMS_MOVE_DESTINATION_HANDLE));
    const uint32_t destinationOffset = ReadDword(r.ds, static_cast<uint16_t>(r.si + XMS_MOVE_DESTINATION_OFFSET));
    if (length % 2 != 0) return Fail(r, XMS_BAD_LENGTH);
    MoveEnd source, destination;
    uint8_t error = 0;
    if (!ResolveEnd(sourceHandle, sourceOffset, length, source, XMS_BAD_SOURCE_HANDLE, XMS_BAD_SOURCE_OFFSET, error) ||
        !ResolveEnd(destinationHandle, destinationOffset, length, destination, XMS_BAD_DESTINATION_HANDLE,
                    XMS_BAD_DESTINATION_OFFSET, error))
        return Fail(r, error);
    // Through a buffer in pieces, so an overlap of source and destination
    // within one block still moves what the source held.
    if (source.block != nullptr && source.block == destination.block) {
        std::memmove(destination.block->memory.Data() + destination.offset, source.block->memory.Data() + source.offset,
                     length);
        return Succeed(r);
    }
    std::vector<uint8_t> buffer(std::min(length, MOVE_CHUNK));
    for (uint32_t done = 0; done < length;) {
        const uint32_t count = std::min(length - done, MOVE_CHUNK);
        ReadEnd(source, done, buffer.data(), count);
        WriteEnd(destination, done, buffer.data(), count);
        done += count;
    }
    Succeed(r);
}

void HandleInformation(Registers& r) {
    const XmsBlock* block = BlockOf(r.dx);
    if (block == nullptr) return Fail(r, XMS_BAD_HANDLE);
    uint8_t freeHandles = 0;
    for (const XmsBlock& other : Driver().blocks) freeHandles = static_cast<uint8_t>(freeHandles + (other.used ? 0 : 1));
    r.bx = freeHandles;   // BH: no locks
    r.dx = static_cast<uint16_t>(std::min<uint32_t>(block->kilobytes, 0xFFFF));
    Succeed(r);
}

void Multiplex(Registers& r) {
    XmsDriver& driver = Driver();
    if (driver.loaded && r.ax == 0x4300) return r.SetAL(INSTALLED);
    if (driver.loaded && r.ax == 0x4310) {
        r.es = XMS_ENTRY_SEGMENT;
        r.bx = XMS_ENTRY_OFFSET;
        return;
    }
    if (driver.previousMultiplex != nullptr) driver.previousMultiplex(r);
}

}  // namespace

void LoadXms(uint32_t kilobytes) {
    XmsDriver& driver = Driver();
    for (XmsBlock& block : driver.blocks) block = XmsBlock{};
    driver.allocatedKilobytes = 0;
    driver.totalKilobytes = kilobytes;
    driver.loaded = kilobytes > 0;
    if (!driver.multiplexHooked) {
        driver.multiplexHooked = true;
        driver.previousMultiplex = SoftwareInterruptServiceOf(0x2F);
        RegisterSoftwareInterrupt(0x2F, Multiplex);
    }
    RegisterFarEntry(XMS_ENTRY_SEGMENT, XMS_ENTRY_OFFSET, driver.loaded ? XmsEntry : nullptr);
    if (driver.loaded) {
        const uint8_t code[] = {0xCB};   // RETF: the service itself is the emulator's
        WriteMemory(XMS_ENTRY_SEGMENT, XMS_ENTRY_OFFSET, code, sizeof code);
    }
}

void XmsEntry(Registers& r) {
    switch (r.AH()) {
        case 0x00:
            r.ax = XMS_VERSION;
            r.bx = DRIVER_REVISION;
            r.dx = 0;
            return;
        case 0x08: return QueryFree(r);
        case 0x09: return Allocate(r);
        case 0x0A: return Free(r);
        case 0x0B: return Move(r);
        case 0x0E: return HandleInformation(r);
        default: return Fail(r, XMS_NOT_IMPLEMENTED);
    }
}

std::size_t XmsResidentBytes() {
    std::size_t bytes = 0;
    for (const auto& entry : Driver().blocks) bytes += entry.memory.ResidentBytes();
    return bytes;
}

}  // namespace pc
