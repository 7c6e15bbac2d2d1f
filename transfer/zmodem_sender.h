// The Z-modem sender: wakes the receiver with "rz" and ZRQINIT, learns its
// abilities from ZRINIT, sends every file of the batch as ZFILE, ZDATA
// subpackets of up to 1024 bytes and ZEOF, restarts from any position the
// receiver asks for (halving the block after each error, down to 256, back
// to 1024 after four good blocks), and ends with ZFIN and "OO".
//
// Each file of the batch is named for the receiver by
// transfer/receiver_names.h. A file that cannot be opened has not been
// offered yet: it is reported and skipped, the batch goes on, and it ends
// with that file's DOS error.
//
// It is a state machine of 17 states stepped in passes. A pass never waits
// for the receiver; when a pass moves nothing (no byte read, nothing queued,
// no change of state) the loop gives the processor back in the platform's
// yield, which sleeps in the kernel until a byte arrives, the line can take
// output again, or the next timer tick, so a stalled transfer costs next to
// nothing. The outcome is PortStatus (0 when every file was sent; codes in
// transfer/protocol.h).
//
// Besides the published protocol's rules it keeps to these: only bytes of
// the file are sent (never the read-ahead fill, never past the size the
// ZFILE announced), a position the receiver asks for outside the file is
// taken as its nearest end, a header is queued only whole (the loop waits
// for room, at most TransTimeout), and a line whose carrier falls ends the
// transfer as cancelled (9902) instead of waiting out every time-out. A
// receiver that keeps the file from moving on (the same positions asked
// for again and again, the same data sent again, windows unanswered, or
// three minutes without progress) ends the transfer with 9940.
#pragma once

#include <cstdint>

#include "comm/timers.h"
#include "transfer/protocol.h"
#include "transfer/zmodem_frames.h"

inline constexpr uint8_t ZMODEM_PROTOCOL_KIND = 6;
inline constexpr uint16_t ZMODEM_BLOCK_MAX = 1024;
inline constexpr uint16_t ZMODEM_BLOCK_MIN = 256;
inline constexpr uint16_t ZMODEM_WORK_SIZE = 2048;
inline constexpr uint16_t ZMODEM_QUEUE_MARGIN = 30;
inline constexpr uint8_t ZMODEM_STATE_FINISHED = 16;

struct ZmodemRecord {
    Protocol Base = nullptr;
    bool RxCrc32 = true;
    bool SendCrc32 = true;
    uint32_t RxPos = 0;
    uint8_t MgmtOption = 5;           // transfer if the source is newer
    bool ResumeOption = false;
    uint16_t FinishWait = 364;
    uint8_t LastHeaderType = 0;
    bool EscapeAll = false;
    uint8_t State = 0;
    Timer ReplyTimer;
    uint16_t WorkLen = 0;             // escaped data and the trailer in WorkBuf
    bool AtEof = false;
    uint8_t FrameEnd = ZCRCG;
    HeaderReceiver Receiver;
    bool FileFound = false;
    uint16_t LastStatus = 0;
    uint32_t WindowCount = 0;         // 32 bits: a buffer size near 64 KB must not wrap it
    bool Timing = false;
    bool BlockReduced = false;
    uint16_t GoodBlocks = 0;
    uint8_t* BlockBuf = nullptr;      // ZMODEM_BLOCK_MAX bytes
    uint16_t DataLen = 0;
    uint8_t* WorkBuf = nullptr;       // ZMODEM_WORK_SIZE + TRAILER_MAX bytes
    uint8_t RxHeaderData[4] = {};
    uint8_t RxHeaderType = 0;
    uint8_t TxHeaderData[4] = {};
    uint16_t RxBufSize = 0;
    ZdleEncoder Encoder;
    uint16_t BatchStatus = 0;         // why NextFile found nothing, for the end of a batch
    uint16_t SkipStatus = 0;          // the first error of a file that could not be opened and was skipped
    bool Moved = false;               // the current pass did something
    bool QueueFailed = false;         // a frame found no room within TransTimeout
    // Keeping in step with a receiver after it asked for a position.
    int32_t StreamPos = -1;           // position of the last ZDATA header of this file; -1 none yet
    bool FrameOpen = false;           // the last subpacket queued ended ZCRCG: a header may not follow yet
    bool FirstOfStream = false;       // the next block is the first after a ZDATA header
    bool Resyncing = false;           // waiting for the ZACK that proves the receiver follows ResyncPos
    int32_t ResyncPos = 0;
    Timer ResyncTimer;                // how long that ZACK may take once the frame has left
    // Bounds on a receiver that keeps the file from moving on.
    int32_t ProgressMark = 0;         // furthest position sent (full streaming) or confirmed
    int32_t ReceiverMark = 0;         // furthest position the receiver said it holds (ZRPOS, ZACK)
    uint16_t RepositionsWithoutProgress = 0;
    uint16_t RepeatsWithoutProgress = 0;   // every ZRPOS, answered or not
    uint16_t AckTimeouts = 0;         // ZCRCW subpackets in a row that got no answer
    Timer ProgressTimer;
};
using Zmodem = ZmodemRecord*;

// CreateProtocol, then the Z-modem record and its buffers. A port with its
// own rings smaller than 2048 + 30 bytes fails with 19936; lack of memory
// reports 8. On failure everything is freed and `z` stays nil.
void CreateZmodem(Zmodem& z, Port port, uint16_t options);
void FreeZmodem(Zmodem& z);

// Runs the whole batch; the outcome is PortStatus.
void ZmodemTransmit(ZmodemRecord& z);
// One pass of the state machine; false once the transfer is over.
bool ZmodemPass(ZmodemRecord& z);
// Before the first pass (ZmodemTransmit does it).
void StartZmodemTransmit(ZmodemRecord& z);
