// EMS through the page frame one 16 KB logical page at a time, XMS with the
// driver's move function, the file in pieces of 2,048 paragraphs.

#include "shell/swap_media.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/dos/directories.h"
#include "platform/dos/dos_files.h"
#include "platform/pc/far_call.h"
#include "platform/pc/pc_bus.h"
#include "shell/dos_calls.h"

namespace {

// Stores conventional memory outside the program and brings it back, over one SwapMedium that
// carries the method, the handles and the stream position. A Reserve function fills it in,
// WriteToMedium moves the data out, and FinishWriting must come before StartReading, which rewinds
// for ReadFromMedium. ReleaseMedium ends the cycle. Transfer picks the routine by `method`, and
// addresses travel as linear ones, so a block may cross segment borders.
constexpr uint8_t EMS_INTERRUPT = 0x67;
constexpr uint8_t MULTIPLEX_INTERRUPT = 0x2F;
constexpr uint16_t EMS_NAME_OFFSET = 0x0A;
constexpr char EMS_DEVICE_NAME[] = "EMMXXXX0";
constexpr uint8_t EMS_LOWEST_VERSION = 0x30;  // BCD 3.0
constexpr uint32_t EMS_PAGE_BYTES = EMS_PAGE_PARAGRAPHS * 16;
constexpr uint16_t EMS_UNMAPPED_PAGE = 0xFFFF;
constexpr uint8_t XMS_INSTALLED = 0x80;
// With an offset of at most 15, 32,768 bytes stay inside one 64 KB segment, and the count fits in
// 16 bits.
constexpr uint32_t COPY_CHUNK = 0x8000;

// Splitting a linear address again gives the smallest offset: 1234h:0010h is 12350h and comes back
// as 1235h:0000h.
uint32_t Linear(uint16_t segment, uint16_t offset) { return (static_cast<uint32_t>(segment) << 4) + offset; }
uint16_t SegmentOf(uint32_t linear) { return static_cast<uint16_t>(linear >> 4); }
uint16_t OffsetOf(uint32_t linear) { return static_cast<uint16_t>(linear & 0xF); }

pc::Registers Ems(uint16_t ax, pc::Registers registers = {}) {
    registers.ax = ax;
    pc::Interrupt(EMS_INTERRUPT, registers);
    return registers;
}

// Looks for the driver's device name in the segment of the interrupt 67h handler, before any call
// goes through that vector. The vector lies at 67h * 4 = 19Ch. Eight characters are compared,
// without the terminator.
bool EmsDriverPresent() {
    uint16_t vector[2] = {};  // offset, segment of the interrupt 67h handler
    pc::ReadMemory(0, EMS_INTERRUPT * 4, vector, sizeof vector);
    char name[8] = {};
    pc::ReadMemory(vector[1], EMS_NAME_OFFSET, name, sizeof name);
    return std::memcmp(name, EMS_DEVICE_NAME, sizeof name) == 0;
}

// Needs the entry address that ReserveXms stores. The driver answers most calls with 1 in AX for
// success, unlike EMS, where 0 in AH is success.
pc::Registers Xms(SwapMedium& medium, uint16_t ax, pc::Registers registers = {}) {
    registers.ax = ax;
    pc::FarCall(medium.xmsEntrySegment, medium.xmsEntryOffset, registers);
    return registers;
}

bool MapEmsPage(const SwapMedium& medium, uint16_t logicalPage) {
    pc::Registers registers;
    registers.bx = logicalPage;
    registers.dx = medium.emsHandle;
    return Ems(0x4400, registers).AH() == 0;
}

bool CopyMemory(uint32_t from, uint32_t to, uint32_t bytes) {
    std::vector<uint8_t> buffer(std::min(bytes, COPY_CHUNK));
    while (bytes > 0) {
        const uint16_t count = static_cast<uint16_t>(std::min<uint32_t>(bytes, COPY_CHUNK));
        pc::ReadMemory(SegmentOf(from), OffsetOf(from), buffer.data(), count);
        pc::WriteMemory(SegmentOf(to), OffsetOf(to), buffer.data(), count);
        from += count, to += count, bytes -= count;
    }
    return true;
}

// EMS: the page of the stream position is mapped into physical page 0.
bool EmsTransfer(SwapMedium& medium, uint32_t memory, uint32_t bytes, bool toMedium) {
    // Each round stops at a page border. At position 16,000, 1,000 bytes go as 384 into page 0 and
    // 616 into page 1. After a failed mapping the position stands behind the pages already moved.
    while (bytes > 0) {
        const uint16_t page = static_cast<uint16_t>(medium.position / EMS_PAGE_BYTES);
        const uint32_t inPage = medium.position % EMS_PAGE_BYTES;
        const uint32_t count = std::min(bytes, EMS_PAGE_BYTES - inPage);
        if (!MapEmsPage(medium, page)) return false;
        const uint32_t frame = Linear(medium.emsFrame, 0) + inPage;
        CopyMemory(toMedium ? memory : frame, toMedium ? frame : memory, count);
        memory += count, bytes -= count, medium.position += count;
    }
    return true;
}

void PutLittle(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// XMS: one move per transfer; conventional memory is handle 0 with a
// segment:offset address.
bool XmsTransfer(SwapMedium& medium, uint32_t memory, uint32_t bytes, bool toMedium) {
    // Builds the driver's move descriptor: length, source handle and offset, destination handle
    // and offset, all little-endian. It has to lie in conventional memory because the driver reads
    // it through DS:SI, so the scratch address must be set beforehand.
    uint8_t move[16] = {};
    // The offset takes the low word and the segment the high word, as a far pointer lies in
    // memory.
    const uint32_t conventional = (static_cast<uint32_t>(SegmentOf(memory)) << 16) | OffsetOf(memory);
    PutLittle(move, bytes, 4);
    PutLittle(move + 4, toMedium ? 0 : medium.xmsHandle, 2);
    PutLittle(move + 6, toMedium ? conventional : medium.position, 4);
    PutLittle(move + 10, toMedium ? medium.xmsHandle : 0, 2);
    PutLittle(move + 12, toMedium ? medium.position : conventional, 4);
    pc::WriteMemory(medium.scratchSegment, medium.scratchOffset, move, sizeof move);
    pc::Registers registers;
    registers.ds = medium.scratchSegment;
    registers.si = medium.scratchOffset;
    if (Xms(medium, 0x0B00, registers).ax != 1) return false;
    // The position moves only after a successful move, so a failed transfer leaves it unchanged.
    medium.position += bytes;
    return true;
}

// The file: 2,048 paragraphs a piece; a rest below 2,304 paragraphs goes whole.
bool FileTransfer(SwapMedium& medium, uint32_t memory, uint32_t bytes, bool toMedium) {
    std::vector<uint8_t> buffer;
    while (bytes > 0) {
        // The higher limit avoids a tiny last piece: 4,200 paragraphs go as 2,048 and 2,152, not
        // as 2,048, 2,048 and 104.
        const uint32_t piece =
            bytes < FILE_LAST_PIECE_LIMIT * 16 ? bytes : FILE_PIECE_PARAGRAPHS * 16;
        buffer.resize(piece);
        std::size_t moved = 0;
        if (toMedium) {
            // The last piece can exceed COPY_CHUNK, so memory is copied in steps: 2,152 paragraphs
            // are 34,432 bytes, copied as 32,768 and 1,664.
            for (uint32_t done = 0; done < piece; done += COPY_CHUNK) {
                const uint32_t count = std::min(piece - done, COPY_CHUNK);
                pc::ReadMemory(SegmentOf(memory + done), OffsetOf(memory + done), buffer.data() + done,
                               static_cast<uint16_t>(count));
            }
            // DOS can report success for a write cut short by a full disk, so the count is
            // compared as well.
            if (dos::Write(medium.fileHandle, buffer.data(), piece, moved) != dos::DOS_OK || moved != piece) return false;
        } else {
            if (dos::Read(medium.fileHandle, buffer.data(), piece, moved) != dos::DOS_OK || moved != piece) return false;
            for (uint32_t done = 0; done < piece; done += COPY_CHUNK) {
                const uint32_t count = std::min(piece - done, COPY_CHUNK);
                pc::WriteMemory(SegmentOf(memory + done), OffsetOf(memory + done), buffer.data() + done,
                                static_cast<uint16_t>(count));
            }
        }
        memory += piece, bytes -= piece, medium.position += piece;
    }
    return true;
}

bool Transfer(SwapMedium& medium, uint16_t segment, uint16_t offset, uint32_t bytes, bool toMedium) {
    const uint32_t memory = Linear(segment, offset);
    switch (medium.method) {
    case SWAP_TO_EMS: return EmsTransfer(medium, memory, bytes, toMedium);
    case SWAP_TO_XMS: return XmsTransfer(medium, memory, bytes, toMedium);
    case SWAP_TO_FILE: return FileTransfer(medium, memory, bytes, toMedium);
    default: return false;
    }
}

// Writing one byte at the last position stretches the file to full size: 4,096 paragraphs put it
// at 65,535. The seek back to 0 is needed because the data is written from the current file
// position. `paragraphs` must be above zero, or the target would lie before the start.
bool PreallocateFile(const SwapMedium& medium, uint32_t paragraphs) {
    uint64_t position = 0;
    std::size_t written = 0;
    const uint8_t byte = 0;
    return dos::Seek(medium.fileHandle, static_cast<int64_t>(paragraphs) * 16 - 1, dos::SEEK_FROM_START, position) ==
               dos::DOS_OK &&
           dos::Write(medium.fileHandle, &byte, 1, written) == dos::DOS_OK && written == 1 &&
           dos::Seek(medium.fileHandle, 0, dos::SEEK_FROM_START, position) == dos::DOS_OK;
}

}  // namespace

// `medium` is filled in only after the pages are allocated, so a failure at any step leaves it
// untouched and nothing to free.
bool ReserveEms(uint32_t paragraphs, SwapMedium& medium) {
    if (!EmsDriverPresent()) return false;
    if (Ems(0x4000).AH() != 0) return false;
    const pc::Registers version = Ems(0x4600);
    if (version.AH() != 0 || version.AL() < EMS_LOWEST_VERSION) return false;
    const pc::Registers frame = Ems(0x4100);
    if (frame.AH() != 0) return false;
    pc::Registers request;
    // Rounds up to whole pages: 5,000 paragraphs need 5 pages.
    request.bx = static_cast<uint16_t>((paragraphs + EMS_PAGE_PARAGRAPHS - 1) / EMS_PAGE_PARAGRAPHS);
    const pc::Registers allocated = Ems(0x4300, request);
    if (allocated.AH() != 0) return false;
    medium.method = SWAP_TO_EMS;
    medium.emsFrame = frame.bx;
    medium.emsHandle = allocated.dx;
    medium.paragraphs = paragraphs;
    medium.position = 0;
    return true;
}

bool ReserveXms(uint32_t paragraphs, SwapMedium& medium) {
    pc::Registers check;
    check.ax = 0x4300;
    pc::Interrupt(MULTIPLEX_INTERRUPT, check);
    if (check.AL() != XMS_INSTALLED) return false;
    pc::Registers entry;
    entry.ax = 0x4310;
    pc::Interrupt(MULTIPLEX_INTERRUPT, entry);
    // The entry address is stored before the allocation because Xms calls through it. `method` is
    // still unset if the allocation fails, so ReleaseMedium will not free a handle that was never
    // given.
    medium.xmsEntrySegment = entry.es;
    medium.xmsEntryOffset = entry.bx;
    pc::Registers request;
    // Rounds up to whole kilobytes: 5,000 paragraphs ask for 79 KB.
    request.dx = static_cast<uint16_t>((paragraphs + XMS_KILOBYTE_PARAGRAPHS - 1) / XMS_KILOBYTE_PARAGRAPHS);
    const pc::Registers allocated = Xms(medium, 0x0900, request);
    if (allocated.ax != 1) return false;
    medium.method = SWAP_TO_XMS;
    medium.xmsHandle = allocated.dx;
    medium.paragraphs = paragraphs;
    medium.position = 0;
    return true;
}

bool ReserveFile(const Text& name, bool uniqueName, bool hidden, bool preallocate, bool skipOnNetwork,
                 uint32_t paragraphs, SwapMedium& medium) {
    const uint8_t attributes = hidden ? dos::ATTR_HIDDEN : 0;
    int handle = dos::NO_HANDLE;
    std::string fullName = name.Str();
    // CreateUnique is given the scratch memory, so its address must be set for this medium too. It
    // also replaces `fullName` with the name that was made, which later opening and deleting
    // depend on.
    const uint16_t error =
        uniqueName ? dos_calls::CreateUnique(name.Str(), attributes, medium.scratchSegment, medium.scratchOffset, handle,
                                             fullName)
                   : dos::Create(name.View(), attributes, handle);
    if (error != dos::DOS_OK) return false;
    medium.fileHandle = handle;
    medium.fileName = fullName;
    // The handle is checked for a network drive only when both flags ask for it.
    const bool reserve = preallocate && !(skipOnNetwork && dos_calls::HandleIsRemote(handle));
    if (reserve && !PreallocateFile(medium, paragraphs)) {
        // `method` is not set yet, so ReleaseMedium would do nothing here; the new file has to be
        // closed and deleted on the spot.
        dos::Close(handle);
        dos::DeleteFile(fullName);
        medium.fileHandle = -1;
        medium.fileName.clear();
        return false;
    }
    medium.method = SWAP_TO_FILE;
    medium.paragraphs = paragraphs;
    medium.position = 0;
    return true;
}

bool WriteToMedium(SwapMedium& medium, uint16_t segment, uint16_t offset, uint32_t bytes) {
    return Transfer(medium, segment, offset, bytes, true);
}

bool ReadFromMedium(SwapMedium& medium, uint16_t segment, uint16_t offset, uint32_t bytes) {
    return Transfer(medium, segment, offset, bytes, false);
}

bool FinishWriting(SwapMedium& medium) {
    if (medium.method == SWAP_TO_EMS) {
        MapEmsPage(medium, EMS_UNMAPPED_PAGE);  // drivers before EMS 4.0 cannot unmap; nothing is lost
        return true;
    }
    if (medium.method != SWAP_TO_FILE || medium.fileHandle < 0) return true;
    // The handle is forgotten even when the close fails, so ReleaseMedium does not close it a
    // second time. The result counts because the data is not known to be stored until the close
    // succeeds.
    const uint16_t error = dos::Close(medium.fileHandle);
    medium.fileHandle = -1;
    return error == dos::DOS_OK;
}

// Call it after FinishWriting: the file is opened anew and `fileHandle` is overwritten. The fresh
// handle starts at the beginning of the file, matching position 0.
bool StartReading(SwapMedium& medium) {
    medium.position = 0;
    if (medium.method != SWAP_TO_FILE) return true;
    int handle = dos::NO_HANDLE;
    if (dos::Open(medium.fileName, dos::OpenModeByte(dos::ACCESS_READ, dos::SHARE_DENY_WRITE), handle) != dos::DOS_OK) {
        return false;
    }
    medium.fileHandle = handle;
    return true;
}

// Also fits a medium given up halfway: an open file is closed before it is deleted, and errors are
// ignored.
void ReleaseMedium(SwapMedium& medium) {
    switch (medium.method) {
    case SWAP_TO_EMS: {
        pc::Registers registers;
        registers.dx = medium.emsHandle;
        Ems(0x4500, registers);
        break;
    }
    case SWAP_TO_XMS: {
        pc::Registers registers;
        registers.dx = medium.xmsHandle;
        Xms(medium, 0x0A00, registers);
        break;
    }
    case SWAP_TO_FILE:
        if (medium.fileHandle >= 0) dos::Close(medium.fileHandle);
        medium.fileHandle = -1;
        if (!medium.fileName.empty()) dos::DeleteFile(medium.fileName);
        break;
    default:
        break;
    }
    // With the method cleared, a second release does nothing and a further transfer fails.
    medium.method = SWAP_NONE;
}
