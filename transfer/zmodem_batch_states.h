// The Z-modem sender's states around the data of each file: the start that
// wakes the receiver and learns its abilities from ZRINIT, the choice of the
// batch's next file (one that cannot be opened is reported and skipped), the
// ZFILE offer and its answer, the ZEOF with the drain and the answer that
// closes the file, and the batch's end: ZFIN with "OO", a failure, and the
// close that settles the batch's outcome in PortStatus.
#pragma once

#include <cstdint>

#include "transfer/zmodem_sender.h"

namespace zmodem_send {

// The window's interval while the line and the receiver catch up after a file.
inline constexpr int32_t STATUS_TICKS_WHILE_DRAINING = 18;

void SendStart(ZmodemRecord& z);
void WaitReceiver(ZmodemRecord& z);
void NextFile(ZmodemRecord& z);
void SendFileHeader(ZmodemRecord& z);
void WaitFileAnswer(ZmodemRecord& z);
void SendEof(ZmodemRecord& z);
void DrainEof(ZmodemRecord& z);
void WaitEofAnswer(ZmodemRecord& z);
void SendFinish(ZmodemRecord& z);
void WaitFinish(ZmodemRecord& z);
void Failed(ZmodemRecord& z);
void Close(ZmodemRecord& z);

}  // namespace zmodem_send
