#include "transfer/zmodem_batch_states.h"

#include <cstring>

#include "base/ascii_case.h"
#include "comm/block_writes.h"
#include "transfer/zmodem_file_info.h"
#include "transfer/zmodem_send_line.h"
#include "transfer/zmodem_send_resync.h"

namespace zmodem_send {

namespace {

constexpr uint16_t EOF_ERROR_LIMIT = 20;

// The receiver's abilities. One that gives a buffer size acknowledges each
// window, so the window can follow what it has taken.
void ApplyReceiverInit(ZmodemRecord& z) {
    z.RxBufSize = static_cast<uint16_t>(z.RxHeaderData[0] | z.RxHeaderData[1] << 8);
    Base(z).ConfirmsWhileSending = z.RxBufSize != 0;
    z.SendCrc32 = (z.RxHeaderData[3] & RECEIVER_CAN_CRC32) != 0;
    z.EscapeAll = (z.RxHeaderData[3] & RECEIVER_ESCAPE_CONTROLS) != 0;
    z.Encoder.EscapeAll = z.EscapeAll;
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

}  // namespace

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
    SetFileHeaderOptions(z);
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
    SetFileHeaderOptions(z);
    SendFileHeaderAndInfo(z);
    RestartReplyTimer(z, p.HandshakeWait);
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

}  // namespace zmodem_send
