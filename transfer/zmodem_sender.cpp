#include "transfer/zmodem_sender.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "comm/memory.h"
#include "platform/idle.h"
#include "platform/pc/pc_machine.h"
#include "transfer/zmodem_batch_states.h"
#include "transfer/zmodem_send_line.h"
#include "transfer/zmodem_send_resync.h"

using namespace zmodem_send;

namespace {

constexpr uint16_t ZMODEM_HANDSHAKE_WAIT = 1092;
constexpr uint16_t ZMODEM_BLOCK_OVERHEAD = 20;
constexpr int GOOD_BLOCKS_TO_GROW = 4;
constexpr uint16_t WORK_BUFFER_SIZE = ZMODEM_WORK_SIZE + TRAILER_MAX;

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
    if (ResendUnansweredResync(z)) return;
    if (IsError()) {
        ++p.TotalErrors;
        if (EndIfWindowsUnanswered(z)) return;
        GoTo(z, SEND_DATA_HEADER);
    }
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

