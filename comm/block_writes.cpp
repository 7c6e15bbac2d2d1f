#include "comm/block_writes.h"

#include <algorithm>
#include <cstring>

#include "platform/pc/pc_bus.h"

namespace {

bool RoomChecked(Port port) { return !PortOptionsSet(port, OPT_NO_ROOM_CHECK); }

// The driver's own loop and the PutByte it stands for.
void (*loopPutByte)(Port, uint8_t) = nullptr;
PutBytesLoop putBytesLoop = nullptr;

// PutByte each byte while the writes succeed; the count of bytes accepted.
uint16_t PutBytes(Port port, const uint8_t* bytes, uint16_t count) {
    const auto putByte = DriverOperations.PutByte;
    if (putByte == loopPutByte && putBytesLoop != nullptr) return putBytesLoop(port, bytes, count);
    uint16_t accepted = 0;
    while (accepted < count) {
        putByte(port, bytes[accepted]);
        if (PortStatus != STATUS_SUCCESS) break;
        ++accepted;
    }
    return accepted;
}

// Copies `len` bytes (no more than the ring's free room) at OutHead, in two
// pieces when they run past the end of the ring, and advances OutHead and
// OutCount. The caller holds the interrupt lock.
void CopyIntoTransmitRing(Port port, const uint8_t* buffer, uint16_t len) {
    const auto roomToEnd = static_cast<uint16_t>(port->OutEnd - port->OutHead);
    if (port->OutHead >= port->OutTail && roomToEnd < len) {
        std::memcpy(port->OutHead, buffer, roomToEnd);
        const uint16_t rest = len - roomToEnd;
        std::memcpy(port->OutBuffer, buffer + roomToEnd, rest);
        port->OutHead = port->OutBuffer + rest;
    } else {
        std::memcpy(port->OutHead, buffer, len);
        port->OutHead += len;
    }
    port->OutCount = static_cast<uint16_t>(port->OutCount + len);
    if (port->OutHead == port->OutEnd) port->OutHead = port->OutBuffer;
}

}  // namespace

void UsePutBytesLoop(void (*putByte)(Port port, uint8_t byte), PutBytesLoop loop) {
    loopPutByte = putByte;
    putBytesLoop = loop;
}

void PutString(Port port, const Text& s) {
    PortStatus = STATUS_SUCCESS;
    if (RoomChecked(port) && s.Length() > OutBufferFree(port)) {
        ReportPortError(port, WithReportedClass(STATUS_BUFFER_FULL));
        return;
    }
    PortStatus = STATUS_SUCCESS;
    PutBytes(port, reinterpret_cast<const uint8_t*>(s.Data()), static_cast<uint16_t>(s.Length()));
}

void PutBlock(Port port, const uint8_t* buffer, uint16_t len, uint16_t& sent) {
    PortStatus = STATUS_SUCCESS;
    sent = 0;
    if (len == 0) {
        ReportPortError(port, WithReportedClass(STATUS_BAD_ARGUMENT));
        return;
    }
    if (RoomChecked(port) && OutBufferFree(port) < len) {
        ReportPortError(port, WithReportedClass(STATUS_BUFFER_FULL));
        return;
    }
    PortStatus = STATUS_SUCCESS;
    sent = PutBytes(port, buffer, len);
}

void PutBlockDirect(Port port, const uint8_t* buffer, uint16_t len, uint16_t& sent) {
    PortStatus = STATUS_SUCCESS;
    sent = 0;
    if (len == 0) {
        ReportPortError(port, WithReportedClass(STATUS_BAD_ARGUMENT));
        return;
    }
    if (!port->OwnRings) {
        PutBlock(port, buffer, len, sent);
        return;
    }
    const uint16_t free = OutBufferFree(port);
    if (RoomChecked(port) && free < len) {
        ReportPortError(port, WithReportedClass(STATUS_BUFFER_FULL));
        return;
    }
    PortStatus = STATUS_SUCCESS;
    const uint16_t fitting = std::min(len, free);
    const bool interruptsWereOn = pc::DisableInterrupts();
    if (fitting > 0) CopyIntoTransmitRing(port, buffer, fitting);
    StartTransmit(port);
    pc::RestoreInterrupts(interruptsWereOn);
    sent = fitting;
    // A block cut to the room is a failed write, as it is for PutBlock: what
    // fitted stays queued and `sent` says how much.
    if (fitting < len) ReportPortError(port, WithReportedClass(STATUS_BUFFER_FULL));
}
