// A driver of the tests' own behind the real driver-operation table: a port
// record with a transmit ring the fake PutByte fills, BufferStatus from the
// ring's count, ReportPortError with its error hook and class rule, and a
// log of every DTR/RTS change with the tick count and real time it happened
// at. Installing it replaces the table; the destructor puts the null driver
// back.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "comm/port.h"
#include "comm/timers.h"
#include "platform/pc/clock.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/screen_output.h"

struct LineChange {
    bool dtr;
    bool rts;
    int32_t tick;
    long long realMs;
};

struct FakeDriverLog {
    std::vector<LineChange> lineChanges;
    std::vector<uint16_t> reportedCodes;
    int putByteCalls = 0;
    int startTransmitCalls = 0;
    bool interruptsOnAtStartTransmit = true;
};

inline FakeDriverLog fakeLog;

class FakeDriver {
public:
    static constexpr uint16_t RING_SIZE = 16;

    FakeDriver() {
        fakeLog = FakeDriverLog{};
        DriverOperationTable table = NullDriverOperations();
        table.PutByte = PutByte;
        table.StartTransmit = StartTransmit;
        table.BufferStatus = BufferStatus;
        table.ReportPortError = ReportPortError;
        table.SetModemLines = SetModemLines;
        DriverOperations = table;
        ring_.assign(RING_SIZE, 0);
        record_.OutBuffer = ring_.data();
        record_.OutEnd = ring_.data() + ring_.size();
        record_.OutHead = record_.OutTail = record_.OutBuffer;
        record_.OutSize = RING_SIZE;
        record_.OwnRings = true;
        record_.Options = DEFAULT_UART_OPTIONS;
        record_.ModemControl = MODEM_CONTROL_DTR | MODEM_CONTROL_RTS | MODEM_CONTROL_OUT2;
        PortStatus = STATUS_SUCCESS;
    }
    ~FakeDriver() { InstallNullDriver(); }

    Port port() { return &record_; }
    PortRecord& record() { return record_; }
    std::vector<uint8_t>& ring() { return ring_; }

    // Puts the ring's head and tail at the given offsets with `count` bytes
    // queued between them.
    void PlaceRing(uint16_t head, uint16_t tail, uint16_t count) {
        record_.OutHead = ring_.data() + head;
        record_.OutTail = ring_.data() + tail;
        record_.OutCount = count;
    }

    // `count` bytes of the ring going forward from offset `from`, wrapping.
    std::vector<uint8_t> RingBytes(uint16_t from, uint16_t count) const {
        std::vector<uint8_t> bytes;
        for (uint16_t i = 0; i < count; ++i) bytes.push_back(ring_[(from + i) % RING_SIZE]);
        return bytes;
    }

private:
    static void PutByte(Port port, uint8_t byte) {
        ++fakeLog.putByteCalls;
        if (port->OutCount == port->OutSize) {
            ::ReportPortError(port, WithReportedClass(STATUS_BUFFER_FULL));
            return;
        }
        *port->OutHead++ = byte;
        if (port->OutHead == port->OutEnd) port->OutHead = port->OutBuffer;
        ++port->OutCount;
    }
    static void StartTransmit(Port) {
        ++fakeLog.startTransmitCalls;
        fakeLog.interruptsOnAtStartTransmit = pc::InterruptsEnabled();
    }
    static void BufferStatus(Port port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed, uint16_t& outUsed) {
        inFree = inUsed = 0;
        outUsed = port->OutCount;
        outFree = static_cast<uint16_t>(port->OutSize - port->OutCount);
    }
    static void ReportPortError(Port port, uint16_t code) {
        fakeLog.reportedCodes.push_back(code);
        PortStatus = code;
        if (port->ErrorHook != nullptr) {
            uint16_t hookCode = code;
            port->ErrorHook(port->ErrorHookData, hookCode);
        }
        if (port->ErrorsWithoutClass) PortStatus = BaseStatus(PortStatus);
    }
    static void SetModemLines(Port port, bool dtr, bool rts) {
        fakeLog.lineChanges.push_back({dtr, rts, CurrentTicks(), platform::MonotonicMilliseconds()});
        port->ModemControl = static_cast<uint8_t>((port->ModemControl & ~(MODEM_CONTROL_DTR | MODEM_CONTROL_RTS)) |
                                                  (dtr ? MODEM_CONTROL_DTR : 0) | (rts ? MODEM_CONTROL_RTS : 0));
    }

    PortRecord record_;
    std::vector<uint8_t> ring_;
};

// A tick count that moves on by one tick each time it is read, from `start`
// (back to 0 at midnight), for the life of the object. A wait measured in
// ticks then takes the same passes however loaded the machine is, where a
// fast emulated clock on real time would let a late pass skip ticks.
class SteppingTicks {
public:
    explicit SteppingTicks(uint32_t start) {
        next_ = start;
        SetTickSource(Read);
    }
    ~SteppingTicks() { SetTickSource(nullptr); }

private:
    static uint32_t Read() {
        const uint32_t now = next_;
        next_ = (next_ + 1) % TICKS_PER_DAY;
        return now;
    }
    static inline uint32_t next_ = 0;
};

// Runs the emulated clock from `setting` ("YYYY-MM-DD HH:MM:SS[.hh]*SPEED")
// for the life of the object, then back to real time.
class EmulatedClock {
public:
    explicit EmulatedClock(const std::string& setting) {
        setenv("MORVAK_CLOCK", setting.c_str(), 1);
        platform::ResetClock();
        SetTickSource(nullptr);
    }
    ~EmulatedClock() {
        unsetenv("MORVAK_CLOCK");
        platform::ResetClock();
    }
};
