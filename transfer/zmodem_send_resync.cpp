#include "transfer/zmodem_send_resync.h"

#include <algorithm>

#include "transfer/zmodem_send_line.h"

namespace zmodem_send {

namespace {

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

// The position the receiver asked for, kept inside the file.
int32_t AskedPosition(ZmodemRecord& z) {
    const int64_t asked = static_cast<int32_t>(z.RxPos);
    return static_cast<int32_t>(std::clamp<int64_t>(asked, 0, Base(z).FileSize));
}

bool DataPhase(uint8_t state) { return state >= SEND_DATA_HEADER && state <= WAIT_EOF_ANSWER; }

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

}  // namespace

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

void MoveTo(ZmodemRecord& z, int32_t position) {
    ProtocolRecord& p = Base(z);
    p.FileOfs = position;
    p.BytesTransferred = position;
    p.BytesRemaining = p.FileSize - position;
}

void Reposition(ZmodemRecord& z, bool halve, bool discard) {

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

// The receiver gets the cancel sequence, so it stops waiting too.
void EndWithoutProgress(ZmodemRecord& z) {
    Cancel(z);
    Report(z, STATUS_NO_PROGRESS);
    PortStatus = STATUS_NO_PROGRESS;
    GoTo(z, FAILED);
}

void EndIfNoProgressForTooLong(ZmodemRecord& z) {
    if (DataPhase(z.State) && TimerExpired(z.ProgressTimer)) EndWithoutProgress(z);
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

// No ZACK for the first subpacket after a reposition: it is sent again.
bool ResendUnansweredResync(ZmodemRecord& z) {
    if (!z.Resyncing || !TimerExpired(z.ResyncTimer)) return false;
    if (++z.RepositionsWithoutProgress > REPOSITIONS_WITHOUT_PROGRESS) {
        EndWithoutProgress(z);
        return true;
    }
    ++Base(z).TotalErrors;
    MoveTo(z, z.ResyncPos);
    NewTimer(z.ResyncTimer, RESYNC_ANSWER_TICKS);
    GoTo(z, SEND_DATA_HEADER);
    return true;
}

bool EndIfWindowsUnanswered(ZmodemRecord& z) {
    if (PortStatus != STATUS_TIMED_OUT || ++z.AckTimeouts < UNANSWERED_WINDOWS) return false;
    EndWithoutProgress(z);
    return true;
}

}  // namespace zmodem_send
