// Writing a string or a block to a port in one call. Every driver takes
// them byte by byte through PutByte; where the driver keeps its rings in the
// Port record (OwnRings), PutBlockDirect copies a block straight into the
// transmit ring in at most two pieces under one interrupt lock.
//
// Unless the port has OPT_NO_ROOM_CHECK set, a write that does not fit in
// the free room sends nothing and reports 12921. With the option set, as
// much as fits is queued. A failed write leaves PortStatus set; whatever was
// queued before the failure stays queued, and `sent` says how much.
#pragma once

#include <cstdint>

#include "base/text.h"
#include "comm/port.h"

// The characters of s in order, stopping at the first PutByte that fails.
void PutString(Port port, const Text& s);
// `len` bytes of `buffer` by PutByte, stopping at the first failure; a zero
// length reports 18904.
void PutBlock(Port port, const uint8_t* buffer, uint16_t len, uint16_t& sent);
// Up to `len` bytes straight into the transmit ring (as PutBlock when the
// driver keeps no rings of its own), then the transmitter is started. With
// OPT_NO_ROOM_CHECK set a block larger than the free room is cut to it: what
// fits is queued, `sent` says how much, and 12921 is reported as PutBlock
// would. A zero length reports 18904.
void PutBlockDirect(Port port, const uint8_t* buffer, uint16_t len, uint16_t& sent);

// A driver may give its PutByte a loop for many bytes: the same calls, byte
// by byte, stopping where PutByte would, with what stays the same for a
// block taken once. PutString and PutBlock use it while `putByte` is still
// the PutByte in force (a later install, or a wrapper put in the slot, goes
// back to PutByte for each byte). One driver's loop at a time; nullptr
// forgets it. Returns the bytes accepted, as the loop of PutByte calls would.
using PutBytesLoop = uint16_t (*)(Port port, const uint8_t* bytes, uint16_t count);
void UsePutBytesLoop(void (*putByte)(Port port, uint8_t byte), PutBytesLoop loop);
