// The EMS driver: device header and vector, the handle table with a piece
// of real memory per handle, and the page frame kept by copying a page in
// when it is mapped and out when it leaves the frame.
#include "platform/pc/ems.h"

#include <array>
#include <cstring>

#include "platform/pc/host_memory.h"

namespace pc {
namespace {

enum EmsStatus : uint8_t {
    EMS_OK = 0x00,
    EMS_INTERNAL_ERROR = 0x80,
    EMS_BAD_HANDLE = 0x83,
    EMS_BAD_FUNCTION = 0x84,
    EMS_NO_HANDLE = 0x85,
    EMS_MORE_THAN_TOTAL = 0x87,
    EMS_MORE_THAN_FREE = 0x88,
    EMS_ZERO_PAGES = 0x89,
    EMS_BAD_LOGICAL_PAGE = 0x8A,
    EMS_BAD_PHYSICAL_PAGE = 0x8B,
};

constexpr uint8_t EMS_VERSION = 0x40;
constexpr uint16_t UNMAP = 0xFFFF;
constexpr uint16_t PARAGRAPHS_PER_PAGE = EMS_PAGE_BYTES / 16;

struct EmsHandle {
    bool used = false;
    uint16_t pages = 0;
    HostMemory memory;
};

struct Mapping {
    int handle = -1;   // -1: nothing mapped
    uint16_t page = 0;
};

struct EmsDriver {
    uint16_t totalPages = 0;
    uint16_t allocatedPages = 0;
    std::array<EmsHandle, EMS_HANDLES> handles;
    std::array<Mapping, EMS_PHYSICAL_PAGES> frame;
};

EmsDriver& Driver() {
    static EmsDriver driver;
    return driver;
}

uint16_t FrameSegment(int physical) {
    return static_cast<uint16_t>(EMS_PAGE_FRAME_SEGMENT + physical * PARAGRAPHS_PER_PAGE);
}

uint8_t* PageBytes(EmsHandle& handle, uint16_t page) { return handle.memory.Data() + std::size_t{page} * EMS_PAGE_BYTES; }

// The frame's bytes go back to the page they belong to, and the frame is blank.
void TakeOutOfFrame(int physical, bool keepContents) {
    Mapping& mapping = Driver().frame[static_cast<std::size_t>(physical)];
    if (mapping.handle < 0) return;
    if (keepContents)
        ReadMemory(FrameSegment(physical), 0,
                   PageBytes(Driver().handles[static_cast<std::size_t>(mapping.handle)], mapping.page), EMS_PAGE_BYTES);
    static const std::array<uint8_t, EMS_PAGE_BYTES> blank{};
    WriteMemory(FrameSegment(physical), 0, blank.data(), EMS_PAGE_BYTES);
    mapping = Mapping{};
}

EmsHandle* HandleOf(uint16_t number) {
    if (number >= EMS_HANDLES || !Driver().handles[number].used) return nullptr;
    return &Driver().handles[number];
}

void Allocate(Registers& r) {
    EmsDriver& driver = Driver();
    const uint16_t pages = r.bx;
    if (pages == 0) return r.SetAH(EMS_ZERO_PAGES);
    if (pages > driver.totalPages) return r.SetAH(EMS_MORE_THAN_TOTAL);
    if (pages > driver.totalPages - driver.allocatedPages) return r.SetAH(EMS_MORE_THAN_FREE);
    for (uint16_t number = 1; number < EMS_HANDLES; ++number) {
        EmsHandle& handle = driver.handles[number];
        if (handle.used) continue;
        if (!handle.memory.Allocate(std::size_t{pages} * EMS_PAGE_BYTES)) return r.SetAH(EMS_INTERNAL_ERROR);
        handle.used = true;
        handle.pages = pages;
        driver.allocatedPages = static_cast<uint16_t>(driver.allocatedPages + pages);
        r.dx = number;
        return r.SetAH(EMS_OK);
    }
    r.SetAH(EMS_NO_HANDLE);
}

void Map(Registers& r) {
    const int physical = r.AL();
    EmsHandle* handle = HandleOf(r.dx);
    if (handle == nullptr) return r.SetAH(EMS_BAD_HANDLE);
    if (physical >= EMS_PHYSICAL_PAGES) return r.SetAH(EMS_BAD_PHYSICAL_PAGE);
    if (r.bx != UNMAP && r.bx >= handle->pages) return r.SetAH(EMS_BAD_LOGICAL_PAGE);
    TakeOutOfFrame(physical, true);
    if (r.bx != UNMAP) {
        // The page may sit in the frame elsewhere, with newer bytes than its own.
        for (int other = 0; other < EMS_PHYSICAL_PAGES; ++other) {
            const Mapping& mapping = Driver().frame[static_cast<std::size_t>(other)];
            if (mapping.handle == r.dx && mapping.page == r.bx)
                ReadMemory(FrameSegment(other), 0, PageBytes(*handle, r.bx), EMS_PAGE_BYTES);
        }
        WriteMemory(FrameSegment(physical), 0, PageBytes(*handle, r.bx), EMS_PAGE_BYTES);
        Driver().frame[static_cast<std::size_t>(physical)] = Mapping{r.dx, r.bx};
    }
    r.SetAH(EMS_OK);
}

void Free(Registers& r) {
    EmsDriver& driver = Driver();
    EmsHandle* handle = HandleOf(r.dx);
    if (handle == nullptr) return r.SetAH(EMS_BAD_HANDLE);
    for (int physical = 0; physical < EMS_PHYSICAL_PAGES; ++physical)
        if (driver.frame[static_cast<std::size_t>(physical)].handle == r.dx) TakeOutOfFrame(physical, false);
    driver.allocatedPages = static_cast<uint16_t>(driver.allocatedPages - handle->pages);
    handle->memory.Release();
    handle->pages = 0;
    handle->used = r.dx == 0;   // the system handle stays, empty
    r.SetAH(EMS_OK);
}

void WriteDeviceHeader() {
    uint8_t header[EMS_ENTRY_OFFSET] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xC0};   // no next driver; character device, IOCTL
    std::memcpy(header + EMS_DEVICE_NAME_OFFSET, "EMMXXXX0", 8);
    WriteMemory(EMS_DRIVER_SEGMENT, 0, header, sizeof header);
    const uint8_t handlerCode[] = {0xCF};   // IRET: the service itself is the emulator's
    WriteMemory(EMS_DRIVER_SEGMENT, EMS_ENTRY_OFFSET, handlerCode, sizeof handlerCode);
}

void WriteVector(uint16_t segment, uint16_t offset) {
    const uint8_t pointer[4] = {static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8),
                                static_cast<uint8_t>(segment), static_cast<uint8_t>(segment >> 8)};
    WriteMemory(0, EMS_INTERRUPT * 4, pointer, sizeof pointer);
}

}  // namespace

void LoadEms(uint32_t kilobytes) {
    EmsDriver& driver = Driver();
    for (EmsHandle& handle : driver.handles) handle = EmsHandle{};
    driver.frame.fill(Mapping{});
    driver.allocatedPages = 0;
    driver.totalPages = static_cast<uint16_t>(std::min<uint32_t>(kilobytes / (EMS_PAGE_BYTES / 1024), 0xFFFF));
    if (driver.totalPages == 0) {
        RegisterSoftwareInterrupt(EMS_INTERRUPT, nullptr);
        WriteVector(0, 0);
        return;
    }
    driver.handles[0].used = true;
    WriteDeviceHeader();
    WriteVector(EMS_DRIVER_SEGMENT, EMS_ENTRY_OFFSET);
    RegisterSoftwareInterrupt(EMS_INTERRUPT, EmsService);
}

void EmsService(Registers& r) {
    EmsDriver& driver = Driver();
    switch (r.AH()) {
        case 0x40: return r.SetAH(EMS_OK);
        case 0x41:
            r.bx = EMS_PAGE_FRAME_SEGMENT;
            return r.SetAH(EMS_OK);
        case 0x42:
            r.bx = static_cast<uint16_t>(driver.totalPages - driver.allocatedPages);
            r.dx = driver.totalPages;
            return r.SetAH(EMS_OK);
        case 0x43: return Allocate(r);
        case 0x44: return Map(r);
        case 0x45: return Free(r);
        case 0x46:
            r.SetAL(EMS_VERSION);
            return r.SetAH(EMS_OK);
        case 0x4B: {
            uint16_t count = 0;
            for (const EmsHandle& handle : driver.handles) count = static_cast<uint16_t>(count + (handle.used ? 1 : 0));
            r.bx = count;
            return r.SetAH(EMS_OK);
        }
        case 0x4C: {
            const EmsHandle* handle = HandleOf(r.dx);
            if (handle == nullptr) return r.SetAH(EMS_BAD_HANDLE);
            r.bx = handle->pages;
            return r.SetAH(EMS_OK);
        }
        default: return r.SetAH(EMS_BAD_FUNCTION);
    }
}

std::size_t EmsResidentBytes() {
    std::size_t bytes = 0;
    for (const auto& entry : Driver().handles) bytes += entry.memory.ResidentBytes();
    return bytes;
}

}  // namespace pc
