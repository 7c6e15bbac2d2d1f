#include "transfer/zmodem_send_line.h"

#include <cstring>

#include "comm/block_writes.h"
#include "platform/idle.h"

namespace zmodem_send {

namespace {

constexpr uint8_t BACKSPACE = 8;
constexpr int CANCEL_CANS = 8;
constexpr int CANCEL_BACKSPACES = 10;
constexpr int HEADER_BYTES_PER_PASS = 4096;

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

bool CancelledByReceiver(ZmodemRecord& z) { return IsHeader() && (z.RxHeaderType == ZFERR || z.RxHeaderType == ZABORT); }

}  // namespace

ProtocolRecord& Base(ZmodemRecord& z) { return *z.Base; }
Port ThePort(ZmodemRecord& z) { return z.Base->port; }

void Report(ZmodemRecord& z, uint16_t code) { ReportPortError(ThePort(z), code); }

void RestartReplyTimer(ZmodemRecord& z, int32_t ticks) { NewTimer(z.ReplyTimer, ticks); }

void CountError(ZmodemRecord& z) {
    ++Base(z).BlockErrors;
    ++Base(z).TotalErrors;
}

void GoTo(ZmodemRecord& z, uint8_t state) {
    if (z.State != state) z.Moved = true;
    z.State = state;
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

}  // namespace zmodem_send
