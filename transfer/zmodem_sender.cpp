#include "transfer/zmodem_sender.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/ascii_case.h"
#include "comm/block_writes.h"
#include "comm/memory.h"
#include "comm/paths.h"
#include "platform/idle.h"
#include "platform/pc/pc_machine.h"
#include "transfer/receiver_names.h"

namespace {

constexpr uint16_t ZMODEM_HANDSHAKE_WAIT = 1092;
constexpr uint16_t ZMODEM_BLOCK_OVERHEAD = 20;
constexpr int32_t STATUS_TICKS_WHILE_DRAINING = 18;
constexpr uint16_t EOF_ERROR_LIMIT = 20;
constexpr int GOOD_BLOCKS_TO_GROW = 4;
constexpr int32_t CANCEL_DRAIN_TICKS = 18;
constexpr uint8_t BACKSPACE = 8;
constexpr int CANCEL_CANS = 8;
constexpr int CANCEL_BACKSPACES = 10;
constexpr uint16_t WORK_BUFFER_SIZE = ZMODEM_WORK_SIZE + TRAILER_MAX;
constexpr int HEADER_BYTES_PER_PASS = 4096;
// After a reposition the receiver's ZACK of the first subpacket proves it
// follows the new stream. Repeats of the same ZRPOS that come before the
// frame has left and had this long to arrive were sent before the receiver
// saw it; a later repeat means the frame was lost, and it is sent again.
constexpr int32_t RESYNC_ANSWER_TICKS = 55;   // about three seconds
// A receiver that keeps the file from moving on. Progress is the furthest
// position of the file sent at full streaming, or confirmed by the
// receiver's ZACK or ZRPOS; each bound starts again with progress. A
// receiver that asks again from further on than before has taken the data
// in between, even while the sender's furthest position is still ahead (a
// line with many faults): that is progress too, counted in steps of at
// least the smallest block, so a receiver creeping a byte at a time is not.
constexpr uint16_t REPOSITIONS_WITHOUT_PROGRESS = 10;    // the same data sent again
constexpr uint16_t REPEATS_WITHOUT_PROGRESS = 100;       // ZRPOS headers, answered or not
constexpr uint16_t UNANSWERED_WINDOWS = 3;               // ZCRCW without ZACK for TransTimeout each
constexpr int32_t PROGRESS_TICKS = 3 * 1092;             // three minutes
constexpr int32_t RECEIVER_STEP = 256;                   // the smallest block length

enum State : uint8_t {
    SEND_START = 0, WAIT_RECEIVER = 1, NEXT_FILE = 2, SEND_FILE_HEADER = 3, WAIT_FILE_ANSWER = 4,
    SEND_DATA_HEADER = 5, PREPARE_BLOCK = 6, QUEUE_BLOCK = 7, WAIT_ACK = 8, SEND_EOF = 9, DRAIN_EOF = 10,
    WAIT_EOF_ANSWER = 11, SEND_FINISH = 12, WAIT_FINISH = 13, FAILED = 14, CLOSE = 15, FINISHED = 16,
};

ProtocolRecord& Base(ZmodemRecord& z) { return *z.Base; }
Port ThePort(ZmodemRecord& z) { return z.Base->port; }

void Report(ZmodemRecord& z, uint16_t code) { ReportPortError(ThePort(z), code); }

void RestartReplyTimer(ZmodemRecord& z, int32_t ticks) { NewTimer(z.ReplyTimer, ticks); }

void CountError(ZmodemRecord& z) {
    ++Base(z).BlockErrors;
    ++Base(z).TotalErrors;
}

// Waits (in the yield) until `len` bytes fit into the transmit buffer, at
// most TransTimeout; a port without rings of its own waits in its PutByte.
bool WaitForRoom(ZmodemRecord& z, std::size_t len) {
    const Port port = ThePort(z);
    if (!port->OwnRings) return true;
    Timer limit;
    NewTimer(limit, Base(z).TransTimeout);
    while (OutBufferFree(port) < len) {
        if (TimerExpired(limit)) return false;
        platform::YieldTimeSlice();
    }
    return true;
}

// Queues a whole frame; without room in time the transfer fails with 2921.
void QueueFrame(ZmodemRecord& z, const uint8_t* bytes, std::size_t len) {
    if (len == 0 || z.QueueFailed) return;
    if (!WaitForRoom(z, len)) {
        z.QueueFailed = true;
        return;
    }
    uint16_t sent = 0;
    const uint16_t saved = PortStatus;
    PutBlockDirect(ThePort(z), bytes, static_cast<uint16_t>(len), sent);
    PortStatus = saved;
    z.Moved = true;
}

void SendHexHeader(ZmodemRecord& z, uint8_t type) {
    uint8_t frame[HEX_HEADER_MAX];
    const std::size_t len = BuildHexHeader(z.Encoder, type, z.TxHeaderData, frame);
    z.LastHeaderType = type;
    QueueFrame(z, frame, len);
}

void SendBinaryHeader(ZmodemRecord& z, uint8_t type) {
    uint8_t frame[BINARY_HEADER_MAX];
    z.RxCrc32 = z.SendCrc32;
    const std::size_t len = BuildBinaryHeader(z.Encoder, type, z.TxHeaderData, z.SendCrc32, frame);
    z.LastHeaderType = type;
    QueueFrame(z, frame, len);
}

void SetTxPosition(ZmodemRecord& z, int32_t position) { PositionToHeader(static_cast<uint32_t>(position), z.TxHeaderData); }

// Escapes BlockBuf with its trailer into WorkBuf.
void BuildSubpacket(ZmodemRecord& z) {
    std::size_t len = EscapeBytes(z.Encoder, z.BlockBuf, z.DataLen, z.WorkBuf);
    len += BuildSubpacketTrailer(z.Encoder, z.BlockBuf, z.DataLen, z.FrameEnd, z.SendCrc32, z.WorkBuf + len);
    z.WorkLen = static_cast<uint16_t>(len);
}

void NoteProgress(ZmodemRecord& z, int32_t position) {
    if (position <= z.ProgressMark) return;
    z.ProgressMark = position;
    z.RepositionsWithoutProgress = 0;
    z.RepeatsWithoutProgress = 0;
    NewTimer(z.ProgressTimer, PROGRESS_TICKS);
}

// The receiver says it holds everything before `position`.
void NoteReceiverProgress(ZmodemRecord& z, int32_t position) {
    if (position < z.ReceiverMark + RECEIVER_STEP) return;
    z.ReceiverMark = position;
    z.RepositionsWithoutProgress = 0;
    z.RepeatsWithoutProgress = 0;
    NewTimer(z.ProgressTimer, PROGRESS_TICKS);
}

void StartProgressWatch(ZmodemRecord& z, int32_t position) {
    z.ProgressMark = position;
    z.ReceiverMark = position;
    z.RepositionsWithoutProgress = 0;
    z.RepeatsWithoutProgress = 0;
    z.AckTimeouts = 0;
    NewTimer(z.ProgressTimer, PROGRESS_TICKS);
}

void QueueSubpacket(ZmodemRecord& z) {
    QueueFrame(z, z.WorkBuf, z.WorkLen);
    z.FrameOpen = z.FrameEnd == ZCRCG;
    ProtocolRecord& p = Base(z);
    p.FileOfs += z.DataLen;
    // At full streaming the receiver says nothing while all goes well.
    if (z.RxBufSize == 0) NoteProgress(z, p.FileOfs);
    p.BytesTransferred += z.DataLen;
    p.BytesRemaining -= z.DataLen;
    p.ForceStatus = true;
}

// The receiver's abilities. One that gives a buffer size acknowledges each
// window, so the window can follow what it has taken.
void ApplyReceiverInit(ZmodemRecord& z) {
    z.RxBufSize = static_cast<uint16_t>(z.RxHeaderData[0] | z.RxHeaderData[1] << 8);
    Base(z).ConfirmsWhileSending = z.RxBufSize != 0;
    z.SendCrc32 = (z.RxHeaderData[3] & RECEIVER_CAN_CRC32) != 0;
    z.EscapeAll = (z.RxHeaderData[3] & RECEIVER_ESCAPE_CONTROLS) != 0;
    z.Encoder.EscapeAll = z.EscapeAll;
}

// The position the receiver asked for, kept inside the file.
int32_t AskedPosition(ZmodemRecord& z) {
    const int64_t asked = static_cast<int32_t>(z.RxPos);
    return static_cast<int32_t>(std::clamp<int64_t>(asked, 0, Base(z).FileSize));
}

// Moves to the position the receiver asked for; with halving (a ZRPOS
// after an error) the block shrinks, and with `discard` what is still queued
// is thrown away.
void MoveTo(ZmodemRecord& z, int32_t position) {
    ProtocolRecord& p = Base(z);
    p.FileOfs = position;
    p.BytesTransferred = position;
    p.BytesRemaining = p.FileSize - position;
}

void Reposition(ZmodemRecord& z, bool halve, bool discard = true) {
    ProtocolRecord& p = Base(z);
    MoveTo(z, AskedPosition(z));
    // The receiver holds the file up to the position it asked for, no more.
    p.BytesConfirmed = p.FileOfs;
    if (!halve) return;
    if (p.BlockLen > ZMODEM_BLOCK_MIN) p.BlockLen = static_cast<uint16_t>(p.BlockLen / 2);
    z.BlockReduced = true;
    z.GoodBlocks = 0;
    if (discard) FlushOutput(ThePort(z));
}

// Waits, at most `ticks`, for what is queued to leave, whichever driver
// holds it, and for the transmitter to empty; PortStatus and the error hook
// are left alone.
void LetOutputGo(Port port, int32_t ticks) {
    Timer drain;
    NewTimer(drain, ticks);
    const uint16_t saved = PortStatus;
    while ((OutBufferUsed(port) != 0 || !TransmitterEmpty(port)) && !TimerExpired(drain)) platform::YieldTimeSlice();
    PortStatus = saved;
}

// Sysop abort, or a file that cannot be opened or read: the queued bytes
// are discarded (and no longer counted as sent) and the receiver gets the
// cancel sequence, which is given time to leave.
void Cancel(ZmodemRecord& z) {
    const Port port = ThePort(z);
    DiscountQueuedBytes(Base(z));
    FlushOutput(port);
    Text sequence;
    for (int i = 0; i < CANCEL_CANS; ++i) sequence += static_cast<char>(CAN);
    for (int i = 0; i < CANCEL_BACKSPACES; ++i) sequence += static_cast<char>(BACKSPACE);
    PutString(port, sequence);
    LetOutputGo(port, CANCEL_DRAIN_TICKS);
    PortStatus = STATUS_TRANSFER_CANCELLED;
}

void GoTo(ZmodemRecord& z, uint8_t state) {
    if (z.State != state) z.Moved = true;
    z.State = state;
}

// The receiver gets the cancel sequence, so it stops waiting too.
void EndWithoutProgress(ZmodemRecord& z) {
    Cancel(z);
    Report(z, STATUS_NO_PROGRESS);
    PortStatus = STATUS_NO_PROGRESS;
    GoTo(z, FAILED);
}

bool DataPhase(uint8_t state) { return state >= SEND_DATA_HEADER && state <= WAIT_EOF_ANSWER; }

void EndIfNoProgressForTooLong(ZmodemRecord& z) {
    if (DataPhase(z.State) && TimerExpired(z.ProgressTimer)) EndWithoutProgress(z);
}

// An empty subpacket ending ZCRCE: closes a frame of ZCRCG subpackets, so
// a receiver that follows it takes what comes next as a header.
void QueueFrameEnd(ZmodemRecord& z) {
    uint8_t trailer[TRAILER_MAX];
    const std::size_t len = BuildSubpacketTrailer(z.Encoder, z.BlockBuf, 0, ZCRCE, z.SendCrc32, trailer);
    QueueFrame(z, trailer, len);
    z.FrameOpen = false;
}

// A repeat of the ZRPOS last answered, sent by the receiver before our
// answer reached it: the ZACK that follows our answer settles it.
bool StaleReposition(ZmodemRecord& z) {
    return z.Resyncing && AskedPosition(z) == z.ResyncPos && !TimerExpired(z.ResyncTimer);
}

// A ZRPOS during the data phase. The receiver ignores everything until a
// ZDATA header at the position it asked for. When our current stream did
// not start there, the receiver cannot be following it, so what is queued is
// thrown away (a cut subpacket is only noise to it). When the stream did
// start there, the receiver may be following it (the ZRPOS is an old one),
// so nothing is cut: the queued subpackets go out whole and an empty ZCRCE
// closes the frame before the new ZDATA header. Either way the first
// subpacket of the new stream ends ZCRCW, and repeats of the same ZRPOS
// that cross our answer are not answered again: rewinding for each would
// break the stream the receiver has just taken up, and its next ZRPOS
// would be answered the same way, for ever.
void AnswerReposition(ZmodemRecord& z) {
    const int32_t asked = AskedPosition(z);
    NoteProgress(z, asked);
    NoteReceiverProgress(z, asked);
    if (++z.RepeatsWithoutProgress > REPEATS_WITHOUT_PROGRESS) {
        EndWithoutProgress(z);
        return;
    }
    if (StaleReposition(z)) return;
    if (++z.RepositionsWithoutProgress > REPOSITIONS_WITHOUT_PROGRESS) {
        EndWithoutProgress(z);
        return;
    }
    ++Base(z).TotalErrors;
    const bool receiverMayFollow = z.StreamPos == asked;
    Reposition(z, true, !receiverMayFollow);
    if (receiverMayFollow && z.FrameOpen) QueueFrameEnd(z);
    z.FrameOpen = false;
    z.Resyncing = true;
    z.ResyncPos = asked;
    NewTimer(z.ResyncTimer, RESYNC_ANSWER_TICKS);
    GoTo(z, SEND_DATA_HEADER);
}

// The resync timer counts only once our answer has left the port.
void HoldResyncTimerWhileSending(ZmodemRecord& z) {
    if (!z.Resyncing) return;
    const Port port = ThePort(z);
    if (OutBufferUsed(port) != 0 || !TransmitterEmpty(port)) NewTimer(z.ResyncTimer, RESYNC_ANSWER_TICKS);
}

void ForgetStream(ZmodemRecord& z) {
    z.StreamPos = -1;
    z.FrameOpen = false;
    z.FirstOfStream = false;
    z.Resyncing = false;
}

// The file could not be opened or read: the receiver gets the cancel
// sequence and the transfer fails with the file's error.
void FailOnFileError(ZmodemRecord& z) {
    const uint16_t code = PortStatus;
    Cancel(z);
    PortStatus = code;
    GoTo(z, FAILED);
}

bool IsHeader() { return PortStatus == STATUS_HEADER_COMPLETE; }
bool IsError() { return PortStatus == STATUS_BAD_HEADER_CRC || PortStatus == STATUS_TIMED_OUT; }
bool CancelledByReceiver(ZmodemRecord& z) { return IsHeader() && (z.RxHeaderType == ZFERR || z.RxHeaderType == ZABORT); }

// A receiver that gave up ends the transfer as cancelled, in every state
// that waits for its answer.
bool EndIfCancelledByReceiver(ZmodemRecord& z) {
    if (!CancelledByReceiver(z)) return false;
    Report(z, STATUS_TRANSFER_CANCELLED);
    GoTo(z, FAILED);
    return true;
}

// Reads waiting bytes into the header receiver until a header is complete,
// at most a bounded number a pass, so a receiver that never stops sending
// noise cannot hold the pass.
void ReceiveHeader(ZmodemRecord& z) {
    const Port port = ThePort(z);
    PortStatus = STATUS_HEADER_INCOMPLETE;
    for (int read = 0; read < HEADER_BYTES_PER_PASS && ByteReady(port); ++read) {
        uint8_t byte = 0;
        GetByte(port, byte);
        if (PortStatus != STATUS_SUCCESS && PortStatus != STATUS_HEADER_INCOMPLETE) {
            PortStatus = STATUS_HEADER_INCOMPLETE;   // a line error costs the byte, the header's CRC catches it
            continue;
        }
        z.Moved = true;
        switch (FeedHeaderByte(z.Receiver, byte)) {
            case HeaderResult::Incomplete:
                PortStatus = STATUS_HEADER_INCOMPLETE;
                continue;
            case HeaderResult::Complete:
                z.RxHeaderType = z.Receiver.Type;
                std::memcpy(z.RxHeaderData, z.Receiver.Data, 4);
                z.LastHeaderType = z.RxHeaderType;
                if (z.RxHeaderType == ZACK || z.RxHeaderType == ZRPOS || z.RxHeaderType == ZDATA ||
                    z.RxHeaderType == ZEOF)
                    z.RxPos = HeaderToPosition(z.RxHeaderData);
                PortStatus = STATUS_HEADER_COMPLETE;
                return;
            case HeaderResult::BadCrc:
                ++Base(z).TotalErrors;
                Report(z, STATUS_BAD_HEADER_CRC);
                PortStatus = STATUS_BAD_HEADER_CRC;
                return;
            case HeaderResult::Cancelled:
                PortStatus = STATUS_TRANSFER_CANCELLED;
                return;
        }
    }
}

bool WaitingState(uint8_t state) {
    return state == WAIT_RECEIVER || state == WAIT_FILE_ANSWER || state == QUEUE_BLOCK || state == WAIT_ACK ||
           state == WAIT_EOF_ANSWER || state == WAIT_FINISH;
}

// The ZFILE information after the name: a zero, up to ten size digits, and
// the date's space, twelve digits and zero.
constexpr std::size_t FILE_INFO_NAME_LIMIT = ZMODEM_BLOCK_MAX - 25;

// The ZFILE information: name, size and (when known) the date.
void BuildFileInfo(ZmodemRecord& z) {
    ProtocolRecord& p = Base(z);
    std::memset(z.BlockBuf, 0, ZMODEM_BLOCK_MAX);
    p.PathName = Text(AsciiUpper(p.PathName.View()));
    const std::string name = ReceiverFileName(p, FILE_INFO_NAME_LIMIT);
    std::memcpy(z.BlockBuf, name.data(), name.size());
    std::size_t len = name.size();
    z.BlockBuf[len++] = 0;
    const Text size = DecimalText(p.FileSize);
    std::memcpy(z.BlockBuf + len, size.Data(), size.Length());
    len += size.Length();
    // The file's own UTC time: a DOS stamp is local wall-clock time.
    if (p.FileTime != 0) {
        const Text date = Text(" ") + OctalText(p.FileTime);
        std::memcpy(z.BlockBuf + len, date.Data(), date.Length());
        len += date.Length();
        z.BlockBuf[len++] = 0;
    }
    z.DataLen = static_cast<uint16_t>(len);
    p.BytesRemaining = p.FileSize;
    p.BytesTransferred = 0;
    p.BytesConfirmed = 0;
    p.FileConfirmed = false;
    p.ForceStatus = true;
}

void SendFileHeaderAndInfo(ZmodemRecord& z) {
    SendBinaryHeader(z, ZFILE);
    z.FrameEnd = ZCRCW;
    BuildSubpacket(z);
    QueueFrame(z, z.WorkBuf, z.WorkLen);
}

// ---- The states ------------------------------------------------------------------------------

void SendStart(ZmodemRecord& z) {
    z.Receiver.CanCount = 0;
    PutString(ThePort(z), "rz\r");
    NoteUnescaped(z.Encoder, '\r');
    std::memset(z.TxHeaderData, 0, 4);
    SendHexHeader(z, ZRQINIT);
    Base(z).BlockErrors = 0;
    RestartReplyTimer(z, Base(z).HandshakeWait);
    ResetHeaderReceiver(z.Receiver);
    GoTo(z, WAIT_RECEIVER);
}

void WaitReceiver(ZmodemRecord& z) {
    if (IsHeader()) {
        switch (z.RxHeaderType) {
            case ZRINIT: ApplyReceiverInit(z); GoTo(z, NEXT_FILE); return;
            case ZCHALLENGE: std::memcpy(z.TxHeaderData, z.RxHeaderData, 4); SendHexHeader(z, ZACK); return;
            case ZRQINIT: return;
            default: std::memset(z.TxHeaderData, 0, 4); SendHexHeader(z, ZNAK); return;
        }
    }
    if (!IsError()) return;
    CountError(z);
    if (Base(z).BlockErrors > Base(z).HandshakeRetry) {
        Report(z, STATUS_NO_RECEIVER);
        GoTo(z, FAILED);
        return;
    }
    std::memset(z.TxHeaderData, 0, 4);
    SendHexHeader(z, ZRQINIT);
    RestartReplyTimer(z, Base(z).HandshakeWait);
}

// A file that cannot be opened has not been offered to the receiver yet:
// it is reported (the display and the log see the DOS error in PortStatus)
// and the batch goes on; the batch then ends with that error.
void SkipUnopenedFile(ZmodemRecord& z) {
    ProtocolRecord& p = Base(z);
    if (z.SkipStatus == 0) z.SkipStatus = BaseStatus(PortStatus);
    ShowStatusNow(p);
    if (p.LogFile != nullptr) p.LogFile(p, LOG_FILE_FAILED);
    PortStatus = 0;
    z.Moved = true;   // the next entry is looked for at once
    GoTo(z, NEXT_FILE);
}

void NextFile(ZmodemRecord& z) {
    ProtocolRecord& p = Base(z);
    Text name;
    if (!p.NextFile(p, name)) {
        z.BatchStatus = BaseStatus(PortStatus);
        GoTo(z, SEND_FINISH);
        return;
    }
    PortStatus = 0;
    z.FileFound = true;
    ForgetStream(z);
    p.PathName = Text(AsciiUpper(name.View()));
    if (p.LogFile != nullptr) p.LogFile(p, LOG_FILE_STARTED);
    p.PrepareReading(p);
    if (PortStatus != 0) {
        SkipUnopenedFile(z);
        return;
    }
    NewTimer(p.XferTimer, TICKS_PER_DAY);
    z.Timing = true;
    p.InitFilePos = 0;
    std::memset(z.TxHeaderData, 0, 4);
    z.TxHeaderData[2] = z.MgmtOption;
    if (z.ResumeOption) z.TxHeaderData[3] = 3;
    BuildFileInfo(z);
    p.ForceStatus = true;
    GoTo(z, SEND_FILE_HEADER);
}

void SendFileHeader(ZmodemRecord& z) {
    SendFileHeaderAndInfo(z);
    Base(z).BytesTransferred = 0;
    Base(z).BytesRemaining = 0;
    Base(z).BlockErrors = 0;
    RestartReplyTimer(z, Base(z).HandshakeWait);
    ResetHeaderReceiver(z.Receiver);
    GoTo(z, WAIT_FILE_ANSWER);
}

void WaitFileAnswer(ZmodemRecord& z) {
    ProtocolRecord& p = Base(z);
    if (IsHeader()) {
        switch (z.RxHeaderType) {
            case ZCRC: {
                const uint32_t crc = FileCrc32(p, p.PathName, HeaderToPosition(z.RxHeaderData));
                if (PortStatus != STATUS_HEADER_COMPLETE) {
                    GoTo(z, FAILED);
                    return;
                }
                PositionToHeader(crc, z.TxHeaderData);
                SendHexHeader(z, ZCRC);
                return;
            }
            case ZSKIP:
                PortStatus = STATUS_FILE_SKIPPED;
                ShowStatusNow(p);
                PortStatus = 0;
                p.FinishReading(p);
                if (p.LogFile != nullptr) p.LogFile(p, LOG_FILE_SKIPPED);
                GoTo(z, NEXT_FILE);
                return;
            case ZRPOS:
                Reposition(z, false);
                p.InitFilePos = p.FileOfs;
                StartProgressWatch(z, p.FileOfs);
                GoTo(z, SEND_DATA_HEADER);
                return;
            default: return;
        }
    }
    if (!IsError()) return;
    CountError(z);
    if (p.BlockErrors > p.HandshakeRetry) {
        Report(z, STATUS_TIMED_OUT);
        GoTo(z, FAILED);
        return;
    }
    std::memset(z.TxHeaderData, 0, 4);
    z.TxHeaderData[2] = z.MgmtOption;
    if (z.ResumeOption) z.TxHeaderData[3] = 3;
    SendFileHeaderAndInfo(z);
    RestartReplyTimer(z, p.HandshakeWait);
}

void SendDataHeader(ZmodemRecord& z) {
    z.WindowCount = 0;
    Base(z).BlockErrors = 0;
    SetTxPosition(z, Base(z).FileOfs);
    SendBinaryHeader(z, ZDATA);
    z.StreamPos = Base(z).FileOfs;
    z.FirstOfStream = true;
    GoTo(z, PREPARE_BLOCK);
}

void PrepareBlock(ZmodemRecord& z) {
    ProtocolRecord& p = Base(z);
    if (z.BlockReduced && ++z.GoodBlocks > GOOD_BLOCKS_TO_GROW) {
        z.BlockReduced = false;
        if (p.BlockLen < ZMODEM_BLOCK_MAX) p.BlockLen = ZMODEM_BLOCK_MAX;
    }
    z.DataLen = p.BlockLen;
    const uint16_t before = PortStatus;
    PortStatus = 0;
    z.AtEof = p.ReadProtocolBlock(p, z.BlockBuf, z.DataLen);
    if (PortStatus != 0) {
        FailOnFileError(z);
        return;
    }
    PortStatus = before;
    if (z.RxBufSize != 0) z.WindowCount += z.DataLen;
    const bool firstAfterResync = z.FirstOfStream && z.Resyncing;
    z.FirstOfStream = false;
    if (z.AtEof)
        z.FrameEnd = ZCRCE;
    else if (firstAfterResync || (z.RxBufSize != 0 && z.WindowCount >= z.RxBufSize))
        z.FrameEnd = ZCRCW;
    else
        z.FrameEnd = ZCRCG;
    BuildSubpacket(z);
    RestartReplyTimer(z, p.TransTimeout);
    p.BlockErrors = 0;
    GoTo(z, QUEUE_BLOCK);
}

void QueueBlock(ZmodemRecord& z) {
    ProtocolRecord& p = Base(z);
    if (PortStatus == STATUS_HEADER_INCOMPLETE || PortStatus == STATUS_TIMED_OUT) {
        if (OutBufferFree(ThePort(z)) > z.WorkLen + ZMODEM_QUEUE_MARGIN) {
            QueueSubpacket(z);
            if (z.AtEof) {
                p.BlockErrors = 0;
                GoTo(z, SEND_EOF);
            } else if (z.FrameEnd == ZCRCW) {
                RestartReplyTimer(z, p.TransTimeout);
                GoTo(z, WAIT_ACK);
            } else {
                GoTo(z, PREPARE_BLOCK);
            }
            p.ForceStatus = true;
        } else if (TimerExpired(z.ReplyTimer)) {
            Report(z, STATUS_BUFFER_FULL);
            GoTo(z, FAILED);
        }
        if (PortStatus == STATUS_TIMED_OUT) PortStatus = STATUS_HEADER_INCOMPLETE;
        return;
    }
    if (EndIfCancelledByReceiver(z)) return;
    if (IsHeader()) {
        switch (z.RxHeaderType) {
            case ZRPOS: AnswerReposition(z); return;
            case ZACK: case ZSKIP: case ZRINIT: return;
            default: break;
        }
    }
    if (IsHeader() || PortStatus == STATUS_BAD_HEADER_CRC) {
        std::memset(z.TxHeaderData, 0, 4);
        SendBinaryHeader(z, ZNAK);
    }
}

void WaitAck(ZmodemRecord& z) {
    ProtocolRecord& p = Base(z);
    if (EndIfCancelledByReceiver(z)) return;
    if (IsHeader()) {
        if (z.RxHeaderType == ZACK) {
            z.Resyncing = false;
            z.AckTimeouts = 0;
            const int32_t confirmed = std::min<int32_t>(static_cast<int32_t>(z.RxPos), p.FileOfs);
            NoteProgress(z, confirmed);
            NoteReceiverProgress(z, confirmed);
            p.BytesConfirmed = std::max(p.BytesConfirmed, confirmed);
            p.ForceStatus = true;
            GoTo(z, SEND_DATA_HEADER);
        } else if (z.RxHeaderType == ZRPOS) {
            AnswerReposition(z);
        } else {
            std::memset(z.TxHeaderData, 0, 4);
            SendBinaryHeader(z, ZNAK);
        }
        return;
    }
    if (z.Resyncing && TimerExpired(z.ResyncTimer)) {
        // No ZACK for the first subpacket after a reposition: it is sent again.
        if (++z.RepositionsWithoutProgress > REPOSITIONS_WITHOUT_PROGRESS) {
            EndWithoutProgress(z);
            return;
        }
        ++p.TotalErrors;
        MoveTo(z, z.ResyncPos);
        NewTimer(z.ResyncTimer, RESYNC_ANSWER_TICKS);
        GoTo(z, SEND_DATA_HEADER);
        return;
    }
    if (IsError()) {
        ++p.TotalErrors;
        if (PortStatus == STATUS_TIMED_OUT && ++z.AckTimeouts >= UNANSWERED_WINDOWS) {
            EndWithoutProgress(z);
            return;
        }
        GoTo(z, SEND_DATA_HEADER);
    }
}

void SendEof(ZmodemRecord& z) {
    ProtocolRecord& p = Base(z);
    SetTxPosition(z, p.FileOfs);
    SendBinaryHeader(z, ZEOF);
    RestartReplyTimer(z, p.TransTimeout);
    NewTimer(p.StatusTimer, STATUS_TICKS_WHILE_DRAINING);
    GoTo(z, DRAIN_EOF);
}

void DrainEof(ZmodemRecord& z) {
    if (OutBufferUsed(ThePort(z)) == 0) {
        RestartReplyTimer(z, z.FinishWait);
        ResetHeaderReceiver(z.Receiver);
        GoTo(z, WAIT_EOF_ANSWER);
    } else if (TimerExpired(z.ReplyTimer)) {
        PortStatus = STATUS_TIMED_OUT;
        GoTo(z, FAILED);
    }
}

void WaitEofAnswer(ZmodemRecord& z) {
    ProtocolRecord& p = Base(z);
    if (EndIfCancelledByReceiver(z)) return;
    if (IsHeader()) {
        switch (z.RxHeaderType) {
            case ZRPOS: AnswerReposition(z); return;
            case ZACK: return;
            case ZSKIP:
            case ZRINIT:
                // The window shows the file complete, with the time the
                // receiver took, before the next one starts.
                if (z.RxHeaderType == ZRINIT) p.FileConfirmed = true;
                if (z.Timing) p.ElapsedTicks = ElapsedTicks(p.XferTimer);
                ShowStatusNow(p);
                p.FinishReading(p);
                PortStatus = 0;
                if (p.LogFile != nullptr) p.LogFile(p, LOG_FILE_SENT);
                GoTo(z, NEXT_FILE);
                return;
            default: std::memset(z.TxHeaderData, 0, 4); SendBinaryHeader(z, ZNAK); return;
        }
    }
    if (!IsError()) return;
    CountError(z);
    if (p.BlockErrors > EOF_ERROR_LIMIT) {
        GoTo(z, FAILED);
        return;
    }
    GoTo(z, SEND_EOF);
}

void SendFinish(ZmodemRecord& z) {
    SetTxPosition(z, Base(z).FileOfs);
    SendHexHeader(z, ZFIN);
    RestartReplyTimer(z, z.FinishWait);
    Base(z).BlockErrors = 0;
    ResetHeaderReceiver(z.Receiver);
    GoTo(z, WAIT_FINISH);
}

void WaitFinish(ZmodemRecord& z) {
    if (IsHeader()) {
        if (z.RxHeaderType == ZFIN) {
            const uint8_t over[2] = {'O', 'O'};
            QueueFrame(z, over, 2);
        }
        PortStatus = 0;
        GoTo(z, CLOSE);
    } else if (IsError()) {
        PortStatus = 0;
        GoTo(z, CLOSE);
    }
}

void Failed(ZmodemRecord& z) {
    ProtocolRecord& p = Base(z);
    if (z.FileFound) {
        p.FinishReading(p);
        if (p.LogFile != nullptr) p.LogFile(p, LOG_FILE_FAILED);
    }
    FlushOutput(ThePort(z));
    GoTo(z, CLOSE);
}

void Close(ZmodemRecord& z) {
    ProtocolRecord& p = Base(z);
    // The batch's last output (ZFIN's "OO" or a cancel) may still be queued;
    // it is let out before the receive side is emptied.
    LetOutputGo(ThePort(z), CANCEL_DRAIN_TICKS);
    FlushInput(ThePort(z));
    StatusEnd(p);
    ThePort(z)->ErrorsWithoutClass = false;
    GoTo(z, FINISHED);
    if (PortStatus == 0 && z.SkipStatus != 0) PortStatus = z.SkipStatus;
    if (PortStatus == 0 && !z.FileFound)
        PortStatus = z.BatchStatus == STATUS_MASK_PATH_NOT_FOUND || z.BatchStatus == STATUS_EMPTY_FILE_MASK
                         ? z.BatchStatus
                         : STATUS_NO_FILE_SENT;
    z.Timing = false;
}

void Act(ZmodemRecord& z) {
    switch (z.State) {
        case SEND_START: SendStart(z); break;
        case WAIT_RECEIVER: WaitReceiver(z); break;
        case NEXT_FILE: NextFile(z); break;
        case SEND_FILE_HEADER: SendFileHeader(z); break;
        case WAIT_FILE_ANSWER: WaitFileAnswer(z); break;
        case SEND_DATA_HEADER: SendDataHeader(z); break;
        case PREPARE_BLOCK: PrepareBlock(z); break;
        case QUEUE_BLOCK: QueueBlock(z); break;
        case WAIT_ACK: WaitAck(z); break;
        case SEND_EOF: SendEof(z); break;
        case DRAIN_EOF: DrainEof(z); break;
        case WAIT_EOF_ANSWER: WaitEofAnswer(z); break;
        case SEND_FINISH: SendFinish(z); break;
        case WAIT_FINISH: WaitFinish(z); break;
        case FAILED: Failed(z); break;
        case CLOSE: Close(z); break;
        default: break;
    }
}

void ShowStatusIfDue(ZmodemRecord& z) {
    ProtocolRecord& p = Base(z);
    const bool timerRanOut = TimerExpired(p.StatusTimer);
    if (!p.ForceStatus && !timerRanOut) return;
    if (z.Timing) p.ElapsedTicks = ElapsedTicks(p.XferTimer);
    ShowStatusNow(p);
    // Once the file has been sent the window shows each second pass while
    // the line and the receiver catch up.
    const bool catchingUp = z.State == DRAIN_EOF || z.State == WAIT_EOF_ANSWER;
    NewTimer(p.StatusTimer, catchingUp ? STATUS_TICKS_WHILE_DRAINING : p.StatusInterval);
    p.ForceStatus = false;
}

// The receiver has gone: nothing it could answer will come.
bool CarrierLost(ZmodemRecord& z) { return !CarrierDetect(ThePort(z)); }

void EndOnLostCarrier(ZmodemRecord& z) {
    if (z.State >= FAILED || !CarrierLost(z)) return;
    PortStatus = STATUS_TRANSFER_CANCELLED;
    z.LastStatus = PortStatus;
    GoTo(z, FAILED);
}

}  // namespace

void CreateZmodem(Zmodem& z, Port port, uint16_t options) {
    z = nullptr;
    if (port->OwnRings && port->OutSize < ZMODEM_WORK_SIZE + ZMODEM_QUEUE_MARGIN) {
        PortStatus = STATUS_TRANSMIT_RING_TOO_SMALL;
        return;
    }
    Protocol base = nullptr;
    CreateProtocol(base, port, options);
    if (base == nullptr) return;
    auto* record = new (std::nothrow) ZmodemRecord;
    void* block = nullptr;
    void* work = nullptr;
    if (record == nullptr || !GetMemCheck(block, ZMODEM_BLOCK_MAX) || !GetMemCheck(work, WORK_BUFFER_SIZE)) {
        FreeMemCheck(block, ZMODEM_BLOCK_MAX);
        delete record;
        FreeProtocol(base);
        ReportPortError(port, STATUS_NO_MEMORY);
        return;
    }
    record->Base = base;
    record->BlockBuf = static_cast<uint8_t*>(block);
    record->WorkBuf = static_cast<uint8_t*>(work);
    base->ProtocolKind = ZMODEM_PROTOCOL_KIND;
    base->HandshakeWait = ZMODEM_HANDSHAKE_WAIT;
    base->BlockLen = ZMODEM_BLOCK_MAX;
    base->BlockOverhead = ZMODEM_BLOCK_OVERHEAD;
    base->FileOfs = 0;
    base->Owner = record;
    z = record;
    PortStatus = 0;
}

void FreeZmodem(Zmodem& z) {
    if (z == nullptr) return;
    void* block = z->BlockBuf;
    void* work = z->WorkBuf;
    FreeMemCheck(block, ZMODEM_BLOCK_MAX);
    FreeMemCheck(work, WORK_BUFFER_SIZE);
    FreeProtocol(z->Base);
    delete z;
    z = nullptr;
}

void StartZmodemTransmit(ZmodemRecord& z) {
    ProtocolRecord& p = Base(z);
    p.FindFirstPending = true;
    ThePort(z)->ErrorsWithoutClass = true;
    ResetHeaderReceiver(z.Receiver);
    ResetStatistics(p);
    StatusStart(p);
    NewTimer(p.StatusTimer, p.StatusInterval);
    p.ForceStatus = false;
    z.Timing = false;
    z.FileFound = false;
    z.State = SEND_START;
    z.LastStatus = 0;
    z.BatchStatus = 0;
    z.SkipStatus = 0;
    z.QueueFailed = false;
    PortStatus = 0;
}

bool ZmodemPass(ZmodemRecord& z) {
    z.Moved = false;
    PortStatus = z.LastStatus;
    const Port port = ThePort(z);
    if (PortStatus != STATUS_TRANSFER_CANCELLED && z.State < FAILED && port->AbortCheck != nullptr &&
        port->AbortCheck()) {
        Cancel(z);
        Report(z, STATUS_TRANSFER_CANCELLED);
        PortStatus = STATUS_TRANSFER_CANCELLED;
        GoTo(z, FAILED);
    }
    ShowStatusIfDue(z);
    if (WaitingState(z.State)) {
        if (ByteReady(port)) {
            ReceiveHeader(z);
            if (PortStatus == STATUS_TRANSFER_CANCELLED) {
                Report(z, STATUS_TRANSFER_CANCELLED);
                GoTo(z, FAILED);
            }
        } else {
            PortStatus = STATUS_HEADER_INCOMPLETE;
        }
        // Noise without a header is no answer: the wait runs out all the same.
        if (PortStatus == STATUS_HEADER_INCOMPLETE && TimerExpired(z.ReplyTimer)) PortStatus = STATUS_TIMED_OUT;
    }
    HoldResyncTimerWhileSending(z);
    EndIfNoProgressForTooLong(z);
    Act(z);
    if (z.QueueFailed && z.State < FAILED) {
        z.QueueFailed = false;
        Report(z, STATUS_BUFFER_FULL);
        GoTo(z, FAILED);
    }
    if (PortStatus == STATUS_HEADER_COMPLETE || PortStatus == STATUS_HEADER_INCOMPLETE) PortStatus = 0;
    z.LastStatus = PortStatus;
    return z.State != FINISHED;
}

// A line that translates text for a UTF-8 caller passes the protocol's bytes
// as they are while the transfer runs. The text before and after is drained
// first, so it is still translated.
class BinaryLineDuringTransfer {
public:
    explicit BinaryLineDuringTransfer(Port port) : port_(port) { Switch(true); }
    ~BinaryLineDuringTransfer() { Switch(false); }
    BinaryLineDuringTransfer(const BinaryLineDuringTransfer&) = delete;
    BinaryLineDuringTransfer& operator=(const BinaryLineDuringTransfer&) = delete;

private:
    static constexpr int32_t TEXT_DRAIN_TICKS = 36;   // about two seconds
    void Switch(bool binary) {
        LetOutputGo(port_, TEXT_DRAIN_TICKS);
        pc::SetComLineBinary(port_->ComIndex, binary);
    }
    Port port_;
};

void ZmodemTransmit(ZmodemRecord& z) {
    ProtocolRecord& p = Base(z);
    const BinaryLineDuringTransfer binaryLine(ThePort(z));
    StartZmodemTransmit(z);
    bool running = true;
    while (running) {
        if (p.UserBack != nullptr) p.UserBack(p);
        running = ZmodemPass(z);
        if (running && !z.Moved) {
            EndOnLostCarrier(z);
            if (!z.Moved) platform::YieldTimeSlice();
        }
    }
    StatusEnd(p);
    ThePort(z)->ErrorsWithoutClass = false;
}
