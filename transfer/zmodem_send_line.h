// The Z-modem sender's hold on the line: its states and the step between
// them, the record's port and base, whole frames queued (headers and data
// subpackets, waiting for room at most TransTimeout), the drain of what is
// queued, the cancel sequence, and the reading of the receiver's headers
// into the record with the tests the states make on what was read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transfer/zmodem_sender.h"

namespace zmodem_send {

enum State : uint8_t {
    SEND_START = 0, WAIT_RECEIVER = 1, NEXT_FILE = 2, SEND_FILE_HEADER = 3, WAIT_FILE_ANSWER = 4,
    SEND_DATA_HEADER = 5, PREPARE_BLOCK = 6, QUEUE_BLOCK = 7, WAIT_ACK = 8, SEND_EOF = 9, DRAIN_EOF = 10,
    WAIT_EOF_ANSWER = 11, SEND_FINISH = 12, WAIT_FINISH = 13, FAILED = 14, CLOSE = 15, FINISHED = 16,
};
static_assert(FINISHED == ZMODEM_STATE_FINISHED);

inline constexpr int32_t CANCEL_DRAIN_TICKS = 18;

ProtocolRecord& Base(ZmodemRecord& z);
Port ThePort(ZmodemRecord& z);
void Report(ZmodemRecord& z, uint16_t code);
void RestartReplyTimer(ZmodemRecord& z, int32_t ticks);
void CountError(ZmodemRecord& z);
void GoTo(ZmodemRecord& z, uint8_t state);

void QueueFrame(ZmodemRecord& z, const uint8_t* bytes, std::size_t len);
void SendHexHeader(ZmodemRecord& z, uint8_t type);
void SendBinaryHeader(ZmodemRecord& z, uint8_t type);
void SetTxPosition(ZmodemRecord& z, int32_t position);
void BuildSubpacket(ZmodemRecord& z);

void LetOutputGo(Port port, int32_t ticks);
void Cancel(ZmodemRecord& z);
void FailOnFileError(ZmodemRecord& z);

bool IsHeader();
bool IsError();
bool EndIfCancelledByReceiver(ZmodemRecord& z);
void ReceiveHeader(ZmodemRecord& z);
bool WaitingState(uint8_t state);

}  // namespace zmodem_send
