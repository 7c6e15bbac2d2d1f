#include "transfer/protocol.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "comm/crc.h"
#include "comm/dates.h"
#include "comm/memory.h"
#include "comm/paths.h"
#include "comm/utilities.h"

namespace {

// Directories and volume labels are left out, so a wide mask yields files only, hidden and system
// ones included.
constexpr uint8_t SEARCH_ATTRIBUTES = dos::ATTR_READ_ONLY | dos::ATTR_HIDDEN | dos::ATTR_SYSTEM | dos::ATTR_ARCHIVE;
constexpr int32_t BAUD_TO_CPS = 10;

// Calls ShowStatus with the internal header codes hidden, PortStatus kept.
void CallShowStatus(ProtocolRecord& protocol, bool starting, bool ending) {
    // The display procedure may itself change PortStatus, so the caller's value is put back
    // afterwards.
    const uint16_t saved = PortStatus;
    if (PortStatus == STATUS_HEADER_COMPLETE || PortStatus == STATUS_HEADER_INCOMPLETE) PortStatus = 0;
    if (protocol.ShowStatus != nullptr) protocol.ShowStatus(protocol, starting, ending);
    PortStatus = saved;
}

void ReportError(ProtocolRecord& protocol, uint16_t code) { ReportPortError(protocol.port, code); }

// Converts queued line bytes to file bytes by taking off the overhead of each whole block. With
// BlockLen 1024 and BlockOverhead 20, 2100 queued bytes hold two whole blocks and count as 2060. A
// zero BlockLen would divide by zero, hence the early return.
int32_t QueuedDiscount(const ProtocolRecord& protocol, int32_t queued) {
    if (protocol.BlockLen == 0) return queued;
    return queued - (queued / protocol.BlockLen) * protocol.BlockOverhead;
}

// The file's size by seeking to its end (and back to the start).
bool ReadFileSize(dos::Handle handle, int32_t& size) {
    uint64_t end = 0, start = 0;
    if (dos::Seek(handle, 0, dos::SEEK_FROM_END, end) != dos::DOS_OK) return false;
    if (dos::Seek(handle, 0, dos::SEEK_FROM_START, start) != dos::DOS_OK) return false;
    // Offsets are signed 32-bit throughout, so a larger file is announced as INT32_MAX bytes.
    size = static_cast<int32_t>(std::min<uint64_t>(end, INT32_MAX));
    return true;
}

// The modification stamps as the directory search reports them: DOS packed
// (local time) and in seconds since 1970 UTC.
void TakeFileDate(ProtocolRecord& protocol, const dos::SearchRecord& found) {
    protocol.FileDate = (uint32_t{found.date} << 16) | found.time;
    protocol.FileTime = static_cast<uint32_t>(std::clamp<int64_t>(found.modified, 0, UINT32_MAX));
}

// The entry the search found, if it is a plain file.
uint16_t OpenFoundEntry(const dos::SearchRecord& found, dos::Handle& handle) {
    if ((found.attribute & (dos::ATTR_SYSTEM | dos::ATTR_DIRECTORY)) != 0) return dos::DOS_ACCESS_DENIED;
    return dos::OpenFound(found, SEND_FILE_MODE, handle);
}

// The stamps of a file named by a DOS name; both 0 when the search cannot
// find it.
void ReadFileDate(ProtocolRecord& protocol) {
    protocol.FileDate = 0;
    protocol.FileTime = 0;
    dos::SearchRecord found;
    if (dos::FindFirst(protocol.PathName.View(), SEARCH_ATTRIBUTES, found) != dos::DOS_OK) return;
    TakeFileDate(protocol, found);
}

// Refills the buffer so that it starts at FileOfs, keeping what it already
// holds from there on; false (with the error reported) when the read fails.
bool RefillBuffer(ProtocolRecord& p) {
    // ReadBlock lowers BufEnd to FileOfs to discard the buffer, which makes kept zero here.
    // Otherwise, with FileOfs 3000 and data up to 4096, the last 1096 bytes move to the front and
    // reading resumes at 4096.
    const int32_t keptEnd = std::max(p.FileOfs, std::min(p.BufEnd, p.BufDataEnd));
    const int32_t kept = std::max(0, keptEnd - p.FileOfs);
    if (kept > 0) std::memmove(p.FileBuffer, p.FileBuffer + (p.FileOfs - p.BufStart), static_cast<std::size_t>(kept));
    const int32_t wanted = FILE_BUFFER_SIZE - kept;
    // Never past the size announced for the file.
    const int32_t allowed = std::clamp(p.FileSize - keptEnd, 0, wanted);
    std::size_t got = 0;
    uint16_t error = dos::DOS_OK;
    if (allowed > 0) {
        uint64_t position = 0;
        error = dos::Seek(p.WorkFile, keptEnd, dos::SEEK_FROM_START, position);
        if (error == dos::DOS_OK) error = dos::Read(p.WorkFile, p.FileBuffer + kept, static_cast<std::size_t>(allowed), got);
    }
    if (error != dos::DOS_OK) {
        ReportError(p, error);
        return false;
    }
    p.BufStart = p.FileOfs;
    p.BufEnd = p.FileOfs + FILE_BUFFER_SIZE;
    p.BufDataEnd = p.FileOfs + kept + static_cast<int32_t>(got);
    // A short fill marks the end of the file. If the data fills the buffer exactly, the end is not
    // yet known; the next call at that offset reads nothing and finds it. BufEnd includes the fill
    // bytes, BufDataEnd does not.
    if (static_cast<int32_t>(got) < wanted) {
        p.EofPos = p.BufDataEnd;
        std::memset(p.FileBuffer + kept + got, READ_AHEAD_FILL, static_cast<std::size_t>(wanted) - got);
        p.EofInBuffer = true;
    } else {
        p.EofInBuffer = false;
    }
    return true;
}

}  // namespace

void CreateProtocol(Protocol& protocol, Port port, uint16_t options) {
    protocol = nullptr;
    auto* record = new (std::nothrow) ProtocolRecord;
    void* buffer = nullptr;
    // The buffer is requested only once the record exists, and deleting a null record is harmless,
    // so one branch serves both failures.
    if (record == nullptr || !GetMemCheck(buffer, FILE_BUFFER_SIZE)) {
        delete record;
        ReportPortError(port, STATUS_NO_MEMORY);
        return;
    }
    record->port = port;
    record->ProtocolOptions = options;
    record->FileBuffer = static_cast<uint8_t*>(buffer);
    // Ten line bits per character: 9600 baud gives 960. The port is dereferenced here, so it must
    // not be null.
    record->LineCps = static_cast<uint16_t>(std::clamp<int32_t>(port->Baud / BAUD_TO_CPS, 0, UINT16_MAX));
    record->NextFile = NextFileByMask;
    record->PrepareReading = OpenForReading;
    record->ReadProtocolBlock = ReadBlock;
    record->FinishReading = CloseReading;
    protocol = record;
}

void FreeProtocol(Protocol& protocol) {
    if (protocol == nullptr) return;
    // The file must be closed while the record still holds its handle.
    CloseReading(*protocol);
    void* buffer = protocol->FileBuffer;
    FreeMemCheck(buffer, FILE_BUFFER_SIZE);
    delete protocol;
    protocol = nullptr;
}

void SetShowStatus(ProtocolRecord& protocol, ShowStatusProcedure proc) { protocol.ShowStatus = proc; }

void SetFileMask(ProtocolRecord& protocol, const Text& mask) {
    protocol.FileMask = mask.Copy(1, TRANSFER_NAME_LIMIT);
}

void StatusStart(ProtocolRecord& protocol) {
    // Depth is tested before it rises here and after it falls in StatusEnd, so in nested pairs
    // only the outermost calls report starting and ending.
    CallShowStatus(protocol, protocol.StatusDepth == 0, false);
    ++protocol.StatusDepth;
}

void StatusEnd(ProtocolRecord& protocol) {
    if (protocol.StatusDepth == 0) return;
    --protocol.StatusDepth;
    CallShowStatus(protocol, false, protocol.StatusDepth == 0);
}

void ShowStatusNow(ProtocolRecord& protocol) { CallShowStatus(protocol, false, false); }

void ResetStatistics(ProtocolRecord& protocol) {
    protocol.BytesTransferred = 0;
    protocol.BytesConfirmed = 0;
    protocol.FileConfirmed = false;
    protocol.ElapsedTicks = 0;
    protocol.BlockErrors = 0;
    protocol.TotalErrors = 0;
    if (protocol.StatusDepth == 0) {
        protocol.FileSize = 0;
        protocol.BytesRemaining = 0;
    }
}

// The bytes that have left the port: under a block's worth queued counts as
// gone (the threshold of the sent-byte discount), more is taken off less the
// protocol's overhead per block.
int32_t BytesLeftThePort(const ProtocolRecord& protocol) {
    const int32_t queued = OutBufferUsed(protocol.port);
    if (queued < protocol.BlockLen) return protocol.BytesTransferred;
    return std::max(0, protocol.BytesTransferred - QueuedDiscount(protocol, queued));
}

int32_t BytesSent(const ProtocolRecord& protocol) {
    const int32_t gone = BytesLeftThePort(protocol);
    if (protocol.FileConfirmed) return protocol.FileSize;
    // Never more than has left: a receiver's word about a position not yet
    // sent again (after a reposition) is no transfer.
    if (protocol.ConfirmsWhileSending) return std::clamp(protocol.BytesConfirmed, 0, gone);
    return gone;
}

int32_t BytesLeft(const ProtocolRecord& protocol) { return std::max(0, protocol.FileSize - BytesSent(protocol)); }

void DiscountQueuedBytes(ProtocolRecord& protocol) {
    // Unlike BytesSent, this changes the stored count, so repeating it while the same data is
    // queued deducts it twice.
    const int32_t queued = OutBufferUsed(protocol.port);
    if (queued > protocol.BlockLen)
        protocol.BytesTransferred = std::max(0, protocol.BytesTransferred - QueuedDiscount(protocol, queued));
}

bool NextFileByMask(ProtocolRecord& protocol, Text& name) {
    name.Clear();
    protocol.FromSearch = false;
    if (protocol.FileMask.Empty()) {
        ReportError(protocol, STATUS_EMPTY_FILE_MASK);
        PortStatus = STATUS_EMPTY_FILE_MASK;
        return false;
    }
    uint16_t result = dos::DOS_OK;
    if (protocol.FindFirstPending) {
        result = dos::FindFirst(protocol.FileMask.View(), SEARCH_ATTRIBUTES, protocol.SearchState);
        if (result == dos::DOS_NO_MORE_FILES) {
            ReportError(protocol, STATUS_NO_FILE_SENT);
            return false;
        }
        protocol.FindFirstPending = false;
    } else {
        result = dos::FindNext(protocol.SearchState);
    }
    if (result == dos::DOS_OK) {
        // For the display only: the file is opened as the entry found.
        name = (AddBackSlash(JustPathname(protocol.FileMask)) + Text(protocol.SearchState.name))
                   .Copy(1, TRANSFER_NAME_LIMIT);
        protocol.FromSearch = true;
        return true;
    }
    if (result == dos::DOS_PATH_NOT_FOUND) ReportError(protocol, STATUS_MASK_PATH_NOT_FOUND);
    return false;
}

void OpenForReading(ProtocolRecord& protocol) {
    if (protocol.FileOpen) return;
    if (protocol.PathName.Empty()) {
        ReportError(protocol, STATUS_FILE_NOT_FOUND);
        return;
    }
    protocol.SavedFileMode = SEND_FILE_MODE;
    dos::Handle handle = dos::NO_HANDLE;
    uint16_t error = protocol.FromSearch ? OpenFoundEntry(protocol.SearchState, handle)
                                         : dos::Open(protocol.PathName.View(), SEND_FILE_MODE, handle);
    int32_t size = 0;
    if (error == dos::DOS_OK && !ReadFileSize(handle, size)) {
        dos::Close(handle);
        error = dos::DOS_READ_FAULT;
    }
    if (error != dos::DOS_OK) {
        ReportError(protocol, error);
        return;
    }
    protocol.WorkFile = handle;
    protocol.FileSize = size;
    protocol.BytesRemaining = size;
    ShowStatusNow(protocol);
    if (protocol.FromSearch) TakeFileDate(protocol, protocol.SearchState);
    else ReadFileDate(protocol);
    protocol.BufStart = protocol.BufEnd = protocol.BufDataEnd = protocol.LastPos = 0;
    protocol.EofInBuffer = false;
    protocol.FileOpen = true;
}

void CloseReading(ProtocolRecord& protocol) {
    if (!protocol.FileOpen) return;
    dos::Close(protocol.WorkFile);
    protocol.WorkFile = dos::NO_HANDLE;
    protocol.FileOpen = false;
}

// The block is served from the read-ahead buffer, which is refilled from
// FileOfs when the block is not wholly inside it or the receiver asked to
// go back behind the last block. Only bytes of the file are ever delivered:
// the Ctrl-Z fill after the end stays in the buffer.
bool ReadBlock(ProtocolRecord& p, uint8_t* block, uint16_t& len) {
    p.FileOfs = std::clamp(p.FileOfs, 0, p.FileSize);
    if (p.BufEnd < p.FileOfs) p.BufEnd = p.FileOfs;
    // Going back behind the last block forces a fresh disk read; asking for the same block again
    // can be served from the buffer.
    if (p.FileOfs < p.LastPos || p.FileOfs < p.BufStart) p.BufEnd = p.FileOfs;
    if (p.BufEnd < p.FileOfs + len && !RefillBuffer(p)) {
        // A failed read also ends the file for the caller; only the reported error distinguishes
        // it from a real end.
        len = 0;
        return true;
    }
    const int32_t available = std::max(0, p.BufDataEnd - p.FileOfs);
    // With EofPos 2500, FileOfs 2048 and len 1024, the block shrinks to 452 bytes and true is
    // returned. A block ending exactly at EofPos is full and also returns true.
    const bool atEnd = p.EofInBuffer && p.FileOfs + len >= p.EofPos;
    if (atEnd || available < len) len = static_cast<uint16_t>(std::min<int32_t>(len, available));
    if (len > 0) std::memcpy(block, p.FileBuffer + (p.FileOfs - p.BufStart), len);
    p.LastPos = p.FileOfs;
    return atEnd;
}

uint32_t FileCrc32(ProtocolRecord& protocol, const Text& name, uint32_t count) {
    void* buffer = nullptr;
    if (!GetMemCheck(buffer, FILE_BUFFER_SIZE)) {
        ReportError(protocol, STATUS_NO_CHECK_MEMORY);
        return 0;
    }
    auto* bytes = static_cast<uint8_t*>(buffer);
    uint32_t crc = CRC32_INITIAL;
    // The read-ahead buffer seeks before every refill, so the file being
    // sent can be read here through its own handle.
    const bool fileBeingSent = protocol.FileOpen && name == protocol.PathName;
    dos::Handle handle = fileBeingSent ? protocol.WorkFile : dos::NO_HANDLE;
    uint64_t start = 0;
    uint16_t error = fileBeingSent ? dos::Seek(handle, 0, dos::SEEK_FROM_START, start)
                                   : dos::Open(name.View(), SEND_FILE_MODE, handle);
    uint64_t left = count == 0 ? UINT64_MAX : count;
    while (error == dos::DOS_OK && left > 0) {
        std::size_t got = 0;
        error = dos::Read(handle, bytes, static_cast<std::size_t>(std::min<uint64_t>(FILE_BUFFER_SIZE, left)), got);
        if (got == 0) break;
        crc = UpdateCrc32Block(bytes, got, crc);
        left -= got;
    }
    if (handle != dos::NO_HANDLE && !fileBeingSent) dos::Close(handle);
    FreeMemCheck(buffer, FILE_BUFFER_SIZE);
    if (error != dos::DOS_OK) {
        ReportError(protocol, WithReportedClass(error));
        return 0;
    }
    return ~crc;
}

uint32_t UnixFileTime(uint32_t dosDateTime) {
    const auto date = static_cast<uint16_t>(dosDateTime >> 16);
    const auto time = static_cast<uint16_t>(dosDateTime & 0xFFFF);
    // The date word holds day, month and years since 1980; seconds are stored halved. Date word 33
    // with time 0 lies 3652 days after the epoch, giving 315532800.
    const DayStamp stamp{DMYToDate(date & 0x1F, (date >> 5) & 0x0F, static_cast<uint16_t>(1980 + (date >> 9))),
                         HMSToSecs(time >> 11, (time >> 5) & 0x3F, static_cast<uint16_t>((time & 0x1F) * 2))};
    const DayStamp epoch{DMYToDate(1, 1, 1970), 0};
    if (stamp.Date == INVALID_DATE || stamp.Date < epoch.Date) return 0;
    constexpr int16_t TIME_ZONE_HOURS = 0;
    DayStamp local;
    // The zone offset is zero, so the DOS time is taken as UTC unchanged.
    IncDateTime(stamp, local, 0, -int32_t{TIME_ZONE_HOURS} * 3600);
    int32_t days = 0, secs = 0;
    DateTimeDiff(epoch, local, days, secs);
    return static_cast<uint32_t>(days) * SECS_PER_DAY + static_cast<uint32_t>(secs);
}

Text OctalText(uint32_t value) {
    char digits[13];
    // Filled from the right to twelve digits with leading zeros: 8 becomes 000000000010. A 32-bit
    // value needs at most eleven, so nothing is cut off.
    for (int i = 11; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + (value & 7));
        value >>= 3;
    }
    digits[12] = '\0';
    return Text(digits);
}
