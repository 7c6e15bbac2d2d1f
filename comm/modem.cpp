#include "comm/modem.h"

#include "comm/memory.h"
#include "comm/timers.h"
#include "platform/idle.h"

void CreateModem(Modem& m, Port port) {
    PortStatus = STATUS_SUCCESS;
    m = nullptr;
    if (port == nullptr) {
        PortStatus = STATUS_BAD_ARGUMENT;
        return;
    }
    if (!GetMemCheck(m)) {
        ReportPortError(port, WithReportedClass(STATUS_NO_MEMORY));
        return;
    }
    m->ModemPort = port;
}

// What the runtime queued just before hanging up (the time-out and
// goodbye texts) would otherwise be cut off by DTR falling while it is still
// in the transmit ring.
void LetQueuedOutputGo(Port port) {
    Timer limit;
    NewTimer(limit, HANGUP_DRAIN_TICKS);
    while (port->OutCount != 0 && !TimerExpired(limit)) platform::YieldTimeSlice();
}

void ModemHangup(Modem m) {
    PortStatus = STATUS_SUCCESS;
    if (m == nullptr || m->ModemPort == nullptr) return;
    LetQueuedOutputGo(m->ModemPort);
    SetDTR(m->ModemPort, false);
    DelayTicks(HANGUP_DTR_TICKS);
    SetDTR(m->ModemPort, true);
}

void FreeModem(Modem& m) { FreeMemCheck(m); }
