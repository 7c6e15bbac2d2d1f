// The modem object: what the runtime holds on top of its open port to hang
// the caller up. Hanging up drops DTR for HANGUP_DTR_TICKS and raises it
// again, so the modem drops the line and the port is left as the host
// expects it; nothing is sent. On a line that is a network connection rather
// than a modem, the line's backend closes the connection when DTR drops.
//
// A Modem is a pointer to a heap record owned by whoever created it; the
// owner's variable is nil before CreateModem and after FreeModem.
#pragma once

#include <cstdint>

#include "comm/port.h"

inline constexpr int32_t HANGUP_DTR_TICKS = 8;
// Longest wait for the transmit ring to empty before DTR drops (5 s).
inline constexpr int32_t HANGUP_DRAIN_TICKS = 91;

struct ModemRecord {
    Port ModemPort = nullptr;  // the port whose DTR is dropped
};
using Modem = ModemRecord*;

// PortStatus := 0 and m := a new record on `port`. With no memory left, m
// stays nil and 10008 (no memory, reported) goes through the port's
// ReportPortError. A nil port gives nil and 8904 (bad argument), since there
// is no port to report through.
void CreateModem(Modem& m, Port port);
// Lets the transmit ring empty (at most HANGUP_DRAIN_TICKS), drops DTR,
// waits HANGUP_DTR_TICKS, raises DTR; RTS is left as it was. PortStatus := 0
// first. A nil modem hangs up nothing.
void ModemHangup(Modem m);
// Frees the record and sets m to nil; a nil m is ignored.
void FreeModem(Modem& m);
