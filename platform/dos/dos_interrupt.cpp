// The interrupt 21h dispatcher: registers in, one of the room's services,
// registers out.
#include "platform/dos/dos_interrupt.h"

#include <string>
#include <vector>

#include "platform/dos/dos_files.h"
#include "platform/dos/exec.h"
#include "platform/dos/memory.h"
#include "platform/dos/remote_drives.h"

namespace dos {
namespace {

constexpr uint8_t DOS_INTERRUPT = 0x21;
constexpr uint16_t MAX_NAME = 128;
constexpr uint16_t REMOTE_DRIVE_BIT = 0x1000;
constexpr uint16_t REMOTE_HANDLE_BIT = 0x8000;
constexpr uint16_t INVALID_FUNCTION = 1;

// Stays null until LoadDos fills it, and also when no service was registered before; DosService
// tests for that before chaining.
pc::SoftwareInterruptService previousService = nullptr;

void Succeed(pc::Registers& r) { r.SetCarry(false); }

// AX changes only on an error, so handlers store their result in AX first and then call this. On
// success that result survives and carry is clear.
void Answer(pc::Registers& r, uint16_t error) {
    r.SetCarry(error != DOS_OK);
    if (error != DOS_OK) r.ax = error;
}

std::string ReadName(uint16_t segment, uint16_t offset) {
    // The extra zero byte ends the string even when the program's memory holds no NUL within 128
    // bytes; a longer name is cut there. Bytes after the first NUL are dropped by the conversion
    // to a string.
    char bytes[MAX_NAME + 1] = {};
    pc::ReadMemory(segment, offset, bytes, MAX_NAME);
    return bytes;
}

void SetVectorPointer(pc::Registers& r) {
    // Offset first, then segment, four bytes per vector from 0000:0000. For AL = 21h the pair goes
    // to offset 84h.
    const uint16_t pointer[2] = {r.dx, r.ds};
    pc::WriteMemory(0, static_cast<uint16_t>(r.AL() * 4), pointer, sizeof pointer);
}

void GetVectorPointer(pc::Registers& r) {
    uint16_t pointer[2] = {};
    pc::ReadMemory(0, static_cast<uint16_t>(r.AL() * 4), pointer, sizeof pointer);
    r.bx = pointer[0];
    r.es = pointer[1];
}

void Version(pc::Registers& r) {
    // The qualifier is needed: the function here with the same name would hide the one that takes
    // no registers. The major number lands in AL and the minor in AH, so 6.22 gives 1606h.
    const DosVersion version = dos::Version();
    r.ax = static_cast<uint16_t>(version.major | version.minor << 8);
    r.bx = 0;
    r.cx = 0;
}

void CreateOrOpen(pc::Registers& r) {
    Handle handle = NO_HANDLE;
    const std::string name = ReadName(r.ds, r.dx);
    uint16_t error = DOS_OK;
    switch (r.AH()) {
        // Only the low byte of CX reaches the attributes; the high byte is dropped.
        case 0x3C: error = Create(name, static_cast<uint8_t>(r.cx), handle); break;
        case 0x3D: error = Open(name, r.AL(), handle); break;
        case 0x5B: error = CreateNew(name, static_cast<uint8_t>(r.cx), handle); break;
        default: error = INVALID_FUNCTION; break;
    }
    if (error == DOS_OK) r.ax = static_cast<uint16_t>(handle);
    Answer(r, error);
}

void ReadOrWrite(pc::Registers& r) {
    // CX bounds the transfer to 65535 bytes, so the count moved fits AX. A write with CX = 0 still
    // goes to Write, where it sets the file's length.
    std::vector<uint8_t> buffer(r.cx);
    std::size_t moved = 0;
    uint16_t error = DOS_OK;
    if (r.AH() == 0x3F) {
        error = Read(r.bx, buffer.data(), buffer.size(), moved);
        // Only the bytes really read are copied, leaving the rest of the caller's buffer as it
        // was; on an error nothing is copied.
        if (error == DOS_OK) pc::WriteMemory(r.ds, r.dx, buffer.data(), static_cast<uint16_t>(moved));
    } else {
        pc::ReadMemory(r.ds, r.dx, buffer.data(), r.cx);
        error = Write(r.bx, buffer.data(), buffer.size(), moved);
    }
    if (error == DOS_OK) r.ax = static_cast<uint16_t>(moved);
    Answer(r, error);
}

void SeekHandle(pc::Registers& r) {
    const auto offset = static_cast<int32_t>(static_cast<uint32_t>(r.cx) << 16 | r.dx);
    // From the start, CX:DX is unsigned so that positions above 2 GB can be reached; from the
    // other origins it is signed. FFFF:FFFE means 4294967294 from the start but -2 from the
    // current position.
    const int64_t distance = r.AL() == SEEK_FROM_START ? static_cast<int64_t>(static_cast<uint32_t>(offset)) : offset;
    uint64_t position = 0;
    const uint16_t error = Seek(r.bx, distance, r.AL(), position);
    if (error == DOS_OK) {
        // The position comes back as DX:AX: 12345h gives DX = 1 and AX = 2345h. On an error DX
        // keeps the caller's value.
        r.ax = static_cast<uint16_t>(position & 0xFFFF);
        r.dx = static_cast<uint16_t>((position >> 16) & 0xFFFF);
    }
    Answer(r, error);
}

void DeviceControl(pc::Registers& r) {
    bool remote = false;
    // Stands as the answer for every subfunction other than 09h and 0Ah.
    uint16_t error = INVALID_FUNCTION;
    if (r.AL() == 0x09) {
        error = DriveIsRemote(r.BL(), remote);
        if (error == DOS_OK) r.dx = remote ? REMOTE_DRIVE_BIT : 0;
    } else if (r.AL() == 0x0A) {
        error = HandleIsRemote(r.bx, remote);
        if (error == DOS_OK) r.dx = remote ? REMOTE_HANDLE_BIT : 0;
    }
    Answer(r, error);
}

void Duplicate(pc::Registers& r) {
    // 46h returns no handle, since the caller chose the number in CX; AX is left alone on success.
    if (r.AH() == 0x46) return Answer(r, ForceDuplicate(r.bx, r.cx));
    Handle duplicate = NO_HANDLE;
    const uint16_t error = DuplicateHandle(r.bx, duplicate);
    if (error == DOS_OK) r.ax = static_cast<uint16_t>(duplicate);
    Answer(r, error);
}

void Memory(pc::Registers& r) {
    uint16_t segment = 0, largest = 0, error = DOS_OK;
    switch (r.AH()) {
        case 0x48:
            error = AllocateMemory(r.bx, segment, largest);
            if (error == DOS_OK) r.ax = segment;
            break;
        case 0x49: error = FreeMemory(r.es); break;
        default: error = ResizeMemory(r.es, r.bx, largest); break;
    }
    // Tells the program the largest size it could have had, so it can ask again with that. BX is
    // untouched on other errors.
    if (error == DOS_NOT_ENOUGH_MEMORY) r.bx = largest;
    Answer(r, error);
}

void Execute(pc::Registers& r) {
    if (r.AL() != 0) return Answer(r, INVALID_FUNCTION);
    Answer(r, Exec(ReadName(r.ds, r.dx), r.es, r.bx));
}

// The directory in DS:DX, the new file's name appended in place.
void CreateUniqueFile(pc::Registers& r) {
    std::string name;
    Handle handle = NO_HANDLE;
    const uint16_t error = CreateUnique(ReadName(r.ds, r.dx), static_cast<uint8_t>(r.cx), name, handle);
    if (error == DOS_OK) {
        // The size includes the closing NUL. "C:\TMP" grows to a backslash and eight digits more,
        // 16 bytes in all, so the caller's buffer must have that room beyond the directory it
        // passed.
        pc::WriteMemory(r.ds, r.dx, name.c_str(), static_cast<uint16_t>(name.size() + 1));
        r.ax = static_cast<uint16_t>(handle);
    }
    Answer(r, error);
}

}  // namespace

// Handlers that go through Answer or Succeed set the carry flag; the vector, version, PSP and
// list-of-lists functions return without changing it.
void DosService(pc::Registers& r) {
    switch (r.AH()) {
        case 0x25: return SetVectorPointer(r);
        case 0x30: return Version(r);
        case 0x35: return GetVectorPointer(r);
        case 0x3C:
        case 0x3D:
        case 0x5B: return CreateOrOpen(r);
        case 0x3E: return Answer(r, Close(r.bx));
        case 0x3F:
        case 0x40: return ReadOrWrite(r);
        case 0x42: return SeekHandle(r);
        case 0x44: return DeviceControl(r);
        case 0x45:
        case 0x46: return Duplicate(r);
        case 0x48:
        case 0x49:
        case 0x4A: return Memory(r);
        case 0x4B: return Execute(r);
        case 0x4D:
            r.ax = TakeChildReturnCode();
            return Succeed(r);
        case 0x50: return SetCurrentPsp(r.bx);
        case 0x51:
        case 0x62: r.bx = CurrentPsp(); return;
        case 0x52: return GetListOfLists(r.es, r.bx);
        case 0x5A: return CreateUniqueFile(r);
        default:
            // A function not listed goes to whichever service held the interrupt before, with the
            // registers untouched; without one, the program gets carry and AX = 1.
            if (previousService != nullptr) return previousService(r);
            return Answer(r, INVALID_FUNCTION);
    }
}

void LoadDos() {
    static bool loaded = false;
    // A second run would fetch DosService itself as the previous service, and an unknown function
    // would then call itself without end.
    if (loaded) return;
    loaded = true;
    // Must be read before the registration below replaces it.
    previousService = pc::SoftwareInterruptServiceOf(DOS_INTERRUPT);
    pc::RegisterSoftwareInterrupt(DOS_INTERRUPT, DosService);
}

}  // namespace dos
