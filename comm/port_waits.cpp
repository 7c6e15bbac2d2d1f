/*
 * Polls a port between yields; the test leaves a bare code in PortStatus, which the drain then
 * reports through the driver.
 */
#include "comm/port_waits.h"

#include "platform/idle.h"

bool TimedOutOrAborted(Port port, const Timer& timer) {
    if (TimerExpired(timer)) {
        PortStatus = STATUS_TIMED_OUT;
        return true;
    }
    if (port->AbortCheck != nullptr && port->AbortCheck()) {
        PortStatus = STATUS_ABORTED;
        return true;
    }
    return false;
}

void DrainOutput(Port port, uint16_t ticks) {
    // The loop tests PortStatus, so an earlier operation's leftover code would end the wait at
    // once.
    PortStatus = STATUS_SUCCESS;
    Timer timer;
    NewTimer(timer, ticks);
    // OutCount is tested before the timer, so a ring found empty after expiry still succeeds.
    while (PortStatus == STATUS_SUCCESS && port->OutCount != 0 && !TimedOutOrAborted(port, timer)) {
        platform::YieldTimeSlice();
    }
    const uint16_t condition = BaseStatus(PortStatus);
    if (condition == STATUS_TIMED_OUT || condition == STATUS_ABORTED) ReportPortError(port, WithReportedClass(condition));
}
