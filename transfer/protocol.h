// The transfer protocol base: everything a file send needs that does not
// depend on the protocol's framing. The record holds the port, the file being
// sent with its 8 KB read-ahead buffer, the wildcard search that supplies the
// batch, the per-file statistics, and the replaceable hooks through which the
// protocol reports progress and gets its data (each with a do-nothing or
// standard default). The Z-modem sender (transfer/zmodem_sender.h) builds on
// it; this system only sends.
//
// Statuses go to PortStatus through the port's ReportPortError, in the
// transfer range of the codes below plus the port's and DOS's own.
//
// Files are read through the DOS file services, opened read-only and
// deny-none so other nodes may go on using them; a file is never read past
// the size it had when it was opened, so a file that grows while it is sent
// is sent as it was announced, and one that shrinks ends where its data ends.
//
// A file the wildcard search found is opened as that very directory entry
// (dos::OpenFound), never by re-reading its name as a DOS path: a Linux name
// may hold backslashes, "..", case twins of another entry or more than the
// 79 characters PathName keeps, and any of these would lead a name lookup
// to another file. PathName is then only what the display and the log show.
// An entry that is no plain file (a FIFO, a socket, a device) is not opened:
// it has no size to announce and reading it could wait for ever.
#pragma once

#include <cstdint>

#include "base/text.h"
#include "comm/port.h"
#include "comm/timers.h"
#include "platform/dos/dos_files.h"

// Transfer status codes (PortStatus).
inline constexpr uint16_t STATUS_FILE_NOT_FOUND = 2;          // and the other DOS codes
inline constexpr uint16_t STATUS_TRANSFER_CANCELLED = 9902;
inline constexpr uint16_t STATUS_MASK_PATH_NOT_FOUND = 9905;
inline constexpr uint16_t STATUS_NO_FILE_SENT = 9906;
inline constexpr uint16_t STATUS_BAD_HEADER_CRC = 9915;
inline constexpr uint16_t STATUS_EMPTY_FILE_MASK = 9916;
inline constexpr uint16_t STATUS_END_ZCRCE = 9925;
inline constexpr uint16_t STATUS_END_ZCRCW = 9926;
inline constexpr uint16_t STATUS_END_ZCRCQ = 9927;
inline constexpr uint16_t STATUS_END_ZCRCG = 9928;
inline constexpr uint16_t STATUS_FILE_SKIPPED = 9930;
inline constexpr uint16_t STATUS_NO_RECEIVER = 9934;
inline constexpr uint16_t STATUS_HEADER_COMPLETE = 9937;
inline constexpr uint16_t STATUS_HEADER_INCOMPLETE = 9938;
inline constexpr uint16_t STATUS_NO_PROGRESS = 9940;         // the receiver kept the file from moving on
inline constexpr uint16_t STATUS_TRANSMIT_RING_TOO_SMALL = 19936;
inline constexpr uint16_t STATUS_NO_CHECK_MEMORY = 10008;

inline constexpr uint16_t FILE_BUFFER_SIZE = 8192;
inline constexpr std::size_t TRANSFER_NAME_LIMIT = 79;
inline constexpr uint8_t READ_AHEAD_FILL = 26;   // Ctrl-Z after the end of data in the buffer

// ProtocolOptions bit 0: the ZFILE name is the full path.
inline constexpr uint16_t PROTOCOL_SEND_FULL_PATH = 0x0001;

// LogFile events.
inline constexpr uint8_t LOG_FILE_STARTED = 4;
inline constexpr uint8_t LOG_FILE_SENT = 5;
inline constexpr uint8_t LOG_FILE_FAILED = 6;
inline constexpr uint8_t LOG_FILE_SKIPPED = 7;

struct ProtocolRecord;
using ShowStatusProcedure = void (*)(ProtocolRecord& protocol, bool starting, bool ending);
using NextFileFunction = bool (*)(ProtocolRecord& protocol, Text& name);
using LogFileProcedure = void (*)(ProtocolRecord& protocol, uint8_t event);
using UserBackProcedure = void (*)(ProtocolRecord& protocol);
using PrepareReadingProcedure = void (*)(ProtocolRecord& protocol);
// Delivers up to `len` bytes at FileOfs into `block`; true at the end of the
// file (then `len` holds what is left, possibly 0).
using ReadBlockFunction = bool (*)(ProtocolRecord& protocol, uint8_t* block, uint16_t& len);
using FinishReadingProcedure = void (*)(ProtocolRecord& protocol);

struct ProtocolRecord {
    Port port = nullptr;
    uint8_t ProtocolKind = 0;
    int32_t FileSize = 0;
    uint32_t FileDate = 0;            // DOS packed: date in the high word, time in the low
    uint32_t FileTime = 0;            // the same moment in seconds since 1970 UTC (0: unknown)
    ShowStatusProcedure ShowStatus = nullptr;
    uint32_t BlockCrc = 0;
    uint16_t HandshakeWait = 182;
    uint16_t HandshakeRetry = 10;
    uint16_t BlockLen = 128;
    uint16_t ProtocolOptions = 0;
    uint16_t TransTimeout = 1092;
    int32_t InitFilePos = 0;
    Text PathName;
    NextFileFunction NextFile = nullptr;
    dos::SearchRecord SearchState;
    bool FromSearch = false;          // the current file is the entry SearchState found (below)
    Text FileMask;
    bool FindFirstPending = true;
    LogFileProcedure LogFile = nullptr;
    UserBackProcedure UserBack = nullptr;
    int32_t BytesRemaining = 0;
    int32_t BytesTransferred = 0;
    // What the receiver has said it holds of the current file: the furthest
    // position of its ZACK or ZRPOS, whether it says so while the file is
    // being sent (a receiver that takes the data in windows acknowledges
    // each one), and whether it has answered for the whole file.
    int32_t BytesConfirmed = 0;
    bool ConfirmsWhileSending = false;
    bool FileConfirmed = false;
    uint16_t BlockErrors = 0;
    uint16_t TotalErrors = 0;
    Timer XferTimer;
    int32_t ElapsedTicks = 0;
    uint8_t StatusDepth = 0;
    uint16_t LineCps = 0;
    uint16_t BlockOverhead = 0;
    Timer StatusTimer;
    bool ForceStatus = false;
    uint16_t StatusInterval = 91;
    PrepareReadingProcedure PrepareReading = nullptr;
    ReadBlockFunction ReadProtocolBlock = nullptr;
    FinishReadingProcedure FinishReading = nullptr;
    dos::Handle WorkFile = dos::NO_HANDLE;
    uint8_t* FileBuffer = nullptr;    // FILE_BUFFER_SIZE bytes
    int32_t BufStart = 0;
    int32_t BufEnd = 0;
    int32_t BufDataEnd = 0;           // just past the last file byte held in the buffer
    int32_t LastPos = 0;
    int32_t FileOfs = 0;
    int32_t EofPos = 0;
    bool EofInBuffer = false;
    bool FileOpen = false;
    uint8_t SavedFileMode = 0;
    void* Owner = nullptr;            // the protocol layer built on this record
};
using Protocol = ProtocolRecord*;

// Allocates the record and its buffer with the initial values (LineCps from
// the port's Baud). Out of memory: reports 8 and leaves `protocol` nil.
void CreateProtocol(Protocol& protocol, Port port, uint16_t options);
void FreeProtocol(Protocol& protocol);

void SetShowStatus(ProtocolRecord& protocol, ShowStatusProcedure proc);
void SetFileMask(ProtocolRecord& protocol, const Text& mask);   // cut to 79

// The three ways the protocol calls ShowStatus; each hides the internal
// header codes 9937/9938 from the display and keeps PortStatus as it was.
void StatusStart(ProtocolRecord& protocol);
void StatusEnd(ProtocolRecord& protocol);
void ShowStatusNow(ProtocolRecord& protocol);
void ResetStatistics(ProtocolRecord& protocol);

// What the display counts as transferred: where the receiver acknowledges
// while the file is sent, what it has acknowledged; otherwise the bytes that
// have left the port (handed to it less those still queued, with
// BlockOverhead per queued block); the whole file once the receiver has
// answered for it. BytesLeft is the rest of the file.
int32_t BytesSent(const ProtocolRecord& protocol);
int32_t BytesLeft(const ProtocolRecord& protocol);
// The BytesSent discount applied to BytesTransferred itself.
void DiscountQueuedBytes(ProtocolRecord& protocol);

// The standard hooks.
bool NextFileByMask(ProtocolRecord& protocol, Text& name);
void OpenForReading(ProtocolRecord& protocol);
bool ReadBlock(ProtocolRecord& protocol, uint8_t* block, uint16_t& len);
void CloseReading(ProtocolRecord& protocol);

// CRC-32 (IEEE 802.3) of the first `count` bytes of the file (0: all of it),
// finished by inversion as a receiver computes it for its own copy. Reports
// 10008 without memory, the DOS error + 10000 when the file cannot be read.
// The file being sent (`name` is its PathName while it is open) is read
// through its own handle, so the check covers the very bytes sent.
uint32_t FileCrc32(ProtocolRecord& protocol, const Text& name, uint32_t count);

// A DOS packed date and time read as if it were UTC (the time zone taken as
// 0 hours), as seconds since 1 January 1970 00:00; 0 for a date before
// 1970. The ZFILE date does not use it: a DOS stamp is local wall-clock
// time, so the file's own UTC time (FileTime) is sent instead.
uint32_t UnixFileTime(uint32_t dosDateTime);
// The value as exactly 12 octal digits.
Text OctalText(uint32_t value);
