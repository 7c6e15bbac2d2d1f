// The port layer's timed waits: the time-out test that every wait on a port
// loops on, and the wait for the transmit ring to empty.
//
// A wait ends when its timer runs out (STATUS_TIMED_OUT) or when the port's
// AbortCheck says stop (STATUS_ABORTED); it yields on every pass, so the
// UART's interrupts are served and the processor is given back meanwhile.
#pragma once

#include <cstdint>

#include "comm/port.h"
#include "comm/timers.h"

// True when `timer` has run out (PortStatus := 2923) or the port's
// AbortCheck returns true (PortStatus := 2926); otherwise false with
// PortStatus untouched. The timer is tested first, so an expired wait is a
// time-out even if the abort check would also have said stop.
bool TimedOutOrAborted(Port port, const Timer& timer);

// Waits up to `ticks` ticks for the port's OutCount to reach 0. Ends with
// PortStatus 0 when the ring emptied, 12923 on a time-out and 12926 when
// aborted (both through ReportPortError). A port without its own rings
// (OutCount always 0) returns at once.
void DrainOutput(Port port, uint16_t ticks);
