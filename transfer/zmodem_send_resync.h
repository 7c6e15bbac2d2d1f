// Keeping the Z-modem sender in step with its receiver: the position a
// ZRPOS asks for (kept inside the file), the answer to it with the block
// halved and the resync that waits for the ZACK proving the receiver follows
// the new stream, and the bounds on a receiver that keeps the file from
// moving on (the same positions asked for again and again, the same data
// sent again, windows unanswered, or three minutes without progress), which
// end the transfer with 9940.
#pragma once

#include <cstdint>

#include "transfer/zmodem_sender.h"

namespace zmodem_send {

// Progress: the furthest position sent at full streaming or confirmed.
void NoteProgress(ZmodemRecord& z, int32_t position);
void NoteReceiverProgress(ZmodemRecord& z, int32_t position);
void StartProgressWatch(ZmodemRecord& z, int32_t position);
void EndWithoutProgress(ZmodemRecord& z);
void EndIfNoProgressForTooLong(ZmodemRecord& z);

void MoveTo(ZmodemRecord& z, int32_t position);
// Moves to the position the receiver asked for; with halving (a ZRPOS
// after an error) the block shrinks, and with `discard` what is still queued
// is thrown away.
void Reposition(ZmodemRecord& z, bool halve, bool discard = true);
void AnswerReposition(ZmodemRecord& z);
void HoldResyncTimerWhileSending(ZmodemRecord& z);
void ForgetStream(ZmodemRecord& z);
// In WAIT_ACK: true when the wait was settled here (the stream sent again,
// or the transfer ended).
bool ResendUnansweredResync(ZmodemRecord& z);
bool EndIfWindowsUnanswered(ZmodemRecord& z);

}  // namespace zmodem_send
