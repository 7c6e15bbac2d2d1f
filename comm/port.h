// The serial port object: the Port record every driver works on, the one
// table of driver operations through which all port work is done, the result
// word PortStatus, the open-ports table, and the driver-independent
// operations built on the table (flushes, buffer counts, modem lines, the
// carrier test, options).
//
// One driver serves every port at a time: installing a driver overwrites the
// slots of DriverOperations, so a port opened by one driver must be closed
// before another is installed. Until a real driver is installed the null
// driver fills every slot; its operations only report STATUS_NO_DRIVER.
//
// A Port is a pointer to a record the driver's open operation allocates and
// its close operation frees; the owner's variable is nil before the open and
// after the close. The driver-independent operations require an open port.
#pragma once

#include <array>
#include <cstdint>

#include "comm/status_codes.h"
#include "platform/pc/pc_bus.h"

// The UART registers and interrupt vector as found when a port is opened, so
// that closing it can put them back.
struct PortState {
    uint8_t InterruptEnable = 0;
    uint8_t ModemControl = 0;
    uint8_t LineControl = 0;
    uint8_t DivisorLow = 0;
    uint8_t DivisorHigh = 0;
    uint8_t FifoStatus = 0;        // interrupt identification after the type probe (16550A only)
    pc::InterruptHandler InterruptVector = nullptr;  // the COM number's vector as found
};

struct PortRecord;
using Port = PortRecord*;

using PortCloseProcedure = void (*)(Port& port);
using PortErrorHook = void (*)(void* data, uint16_t& code);
using PortAbortCheck = bool (*)();

// Option bits of PortRecord::Options.
inline constexpr uint16_t OPT_PARTIAL_READ = 0x0001;      // string reads only; nothing tests it
inline constexpr uint16_t OPT_KEEP_DELIMITER = 0x0002;    // string reads only; nothing tests it
inline constexpr uint16_t OPT_NO_ROOM_CHECK = 0x0004;     // block writes do not test for room first
inline constexpr uint16_t OPT_IGNORE_CASE = 0x0008;       // string reads only; nothing tests it
inline constexpr uint16_t OPT_RESTORE_UART = 0x0010;      // close writes SavedState back
inline constexpr uint16_t OPT_DROP_DTR_AT_CLOSE = 0x0020; // close drops DTR, RTS and OUT2
inline constexpr uint16_t OPT_RAISE_DTR_AT_OPEN = 0x0040; // open raises DTR and RTS (else lowers)
inline constexpr uint16_t OPT_INTERNAL = 0x1000;          // UART driver's own: IRQ on the second controller
inline constexpr uint16_t OPT_FOSSIL_WAIT_SEND = 0x2000;  // FOSSIL PutByte waits for room
inline constexpr uint16_t OPT_FOSSIL_RAW_FREE = 0x4000;   // FOSSIL BufferStatus gives the raw free count
inline constexpr uint16_t OPT_FOSSIL_ADJUST = 0x8000;     // FOSSIL output one byte short of empty is empty

inline constexpr uint16_t DEFAULT_UART_OPTIONS = 0x0077;
inline constexpr uint16_t DEFAULT_FOSSIL_OPTIONS = 0x0077 | OPT_FOSSIL_WAIT_SEND | OPT_FOSSIL_ADJUST;

// Bits of the modem status image.
inline constexpr uint8_t MODEM_CTS_CHANGED = 0x01;
inline constexpr uint8_t MODEM_DSR_CHANGED = 0x02;
inline constexpr uint8_t MODEM_DCD_CHANGED = 0x08;
inline constexpr uint8_t MODEM_CTS = 0x10;
inline constexpr uint8_t MODEM_DSR = 0x20;
inline constexpr uint8_t MODEM_DCD = 0x80;  // carrier
// Bits of the modem control image.
inline constexpr uint8_t MODEM_CONTROL_DTR = 0x01;
inline constexpr uint8_t MODEM_CONTROL_RTS = 0x02;
inline constexpr uint8_t MODEM_CONTROL_OUT2 = 0x08;
// Bits of the line status image.
inline constexpr uint8_t LINE_OVERRUN = 0x02;
inline constexpr uint8_t LINE_PARITY_ERROR = 0x04;
inline constexpr uint8_t LINE_FRAMING_ERROR = 0x08;
inline constexpr uint8_t LINE_BREAK = 0x10;
inline constexpr uint8_t LINE_HOLDING_EMPTY = 0x20;
inline constexpr uint8_t LINE_TRANSMITTER_EMPTY = 0x40;

inline constexpr uint8_t DEFAULT_XON_CHAR = 17;
inline constexpr uint8_t DEFAULT_XOFF_CHAR = 19;

// One record serves both drivers; fields only one driver uses say so.
struct PortRecord {
    uint16_t BaseAddress = 0;          // UART: I/O base address
    uint16_t Options = 0;
    uint16_t InSize = 0;               // receive ring size (FOSSIL: 65535)
    uint16_t InCount = 0;              // UART: bytes waiting in the receive ring
    uint16_t OutSize = 0;              // transmit ring size (FOSSIL: 65535)
    uint16_t OutCount = 0;             // UART: bytes waiting to be sent
    uint16_t OverflowCount = 0;        // UART: received bytes dropped since last reported
    uint16_t SoftStopAt = 0;           // UART: receive level that sends XOFF
    uint16_t SoftResumeAt = 0;         // UART: receive level below which XON is sent
    uint16_t HardStopAt = 0;           // UART: receive level that drops the flow lines
    uint16_t HardResumeAt = 0;         // UART: receive level below which they rise again
    int32_t Baud = 0;
    uint8_t* InBuffer = nullptr;       // UART rings: start, next store, next take, one past the end
    uint8_t* InHead = nullptr;
    uint8_t* InTail = nullptr;
    uint8_t* InEnd = nullptr;
    uint8_t* OutBuffer = nullptr;
    uint8_t* OutHead = nullptr;
    uint8_t* OutTail = nullptr;
    uint8_t* OutEnd = nullptr;
    uint8_t ComIndex = 0;              // 0 = COM1 .. 7 = COM8 (FOSSIL: its port number)
    uint8_t Vector = 0;                // UART
    uint8_t Irq = 0;                   // UART
    uint8_t IerImage = 0;              // UART: last interrupt-enable value written
    uint8_t TableSlot = 0;             // entry in OpenPortsTable, 1..36
    uint8_t IsrSlot = 0;               // UART: interrupt entry 1..8
    uint8_t ModemStatus = 0;           // MODEM_* bits; the change bits accumulate until cleared
    uint8_t ModemControl = 0;          // MODEM_CONTROL_* bits
    uint8_t LineStatus = 0;            // LINE_* bits, accumulated
    uint8_t LineControl = 0;           // UART
    uint8_t SoftFlowOptions = 0;       // bit 0 send XOFF/XON, bit 1 obey them
    bool XoffReceived = false;         // UART
    bool XoffSent = false;             // UART
    uint8_t XonChar = DEFAULT_XON_CHAR;
    uint8_t XoffChar = DEFAULT_XOFF_CHAR;
    bool BreakReceived = false;        // UART
    bool TransmitterIdle = false;      // UART
    bool BufferedTransmit = false;     // UART: true, FOSSIL: false
    bool TxInterruptOn = false;        // UART
    bool OwnRings = false;             // UART: true; the ring fields are valid only then
    bool NoScratchUart = false;        // UART: an 8250B without scratch register
    uint8_t Parity = 0;                // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t DataBits = 8;
    uint8_t StopBits = 1;
    uint8_t LastReceived = 0;          // UART
    uint8_t TransmitBlock = 0;         // UART: 0 not held, 1 by CTS/DSR, 2 by XOFF
    uint8_t HardFlowLevels = 0;        // UART
    uint8_t HardFlowWatch = 0;         // UART
    uint8_t HardFlowNormal = 0;        // UART
    uint8_t HardFlowLines = 0;
    bool ReceiveHeld = false;          // UART
    bool ErrorsWithoutClass = false;   // ReportPortError leaves only the base code
    PortCloseProcedure CloseProc = nullptr;
    PortErrorHook ErrorHook = nullptr; // nullptr: the default that does nothing
    void* ErrorHookData = nullptr;
    PortAbortCheck AbortCheck = nullptr; // nullptr: never abort
    PortState SavedState;              // UART
};

// The result of the last port operation: 0, a base code, or a base code plus
// STATUS_REPORTED_CLASS. Read it right after the operation of interest.
extern uint16_t PortStatus;

// The 29 driver operations, in their fixed order. Every slot is always
// filled; "port" is the open port the operation works on.
struct DriverOperationTable {
    // 1: opens a port and sets its line and options (keeping OPT_INTERNAL);
    // on failure port stays nil and PortStatus is not 0.
    void (*OpenPort)(Port& port, uint8_t comIndex, int32_t baud, uint8_t parity, uint8_t dataBits,
                     uint8_t stopBits, uint16_t inSize, uint16_t outSize, uint16_t options);
    // 2: opens a port with the speed and format already on it, default options.
    void (*OpenPortKeepLine)(Port& port, uint8_t comIndex, uint16_t inSize, uint16_t outSize);
    // 3: restores what the open changed, frees everything, sets port to nil;
    // a nil port is ignored.
    void (*ClosePort)(Port& port);
    // 4: speed (0 keeps the speed) and format.
    void (*SetLine)(Port port, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits);
    // 5: the stored line settings, or read from the hardware first.
    void (*GetLine)(Port port, int32_t& baud, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits,
                    bool fromHardware);
    // 6, 7: the DTR and RTS lines.
    void (*SetModemLines)(Port port, bool dtr, bool rts);
    void (*GetModemLines)(Port port, bool& dtr, bool& rts);
    // 8: takes the oldest received byte; none waiting: STATUS_BUFFER_EMPTY.
    void (*GetByte)(Port port, uint8_t& byte);
    // 9: copies the n-th waiting byte (1 = oldest) without taking it.
    void (*PeekByte)(Port port, uint8_t& byte, uint16_t n);
    // 10: queues or hands over one byte; no room: STATUS_BUFFER_FULL.
    void (*PutByte)(Port port, uint8_t byte);
    // 11: starts an idle transmitter (UART only).
    void (*StartTransmit)(Port port);
    // 12: a received byte is waiting.
    bool (*ByteReady)(Port port);
    // 13: one more byte can be accepted for sending.
    bool (*TransmitReady)(Port port);
    // 14: sends a break.
    void (*SendBreak)(Port port);
    // 15, 16: the port's interrupts on or off, optionally setting or putting
    // back its interrupt vector.
    void (*ActivatePort)(Port port, bool setVector);
    void (*DeactivatePort)(Port port, bool restoreVector);
    // 17, 18: the hardware state, copied out or written back.
    void (*SavePortState)(Port port, PortState& state);
    void (*RestorePortState)(Port port, const PortState& state);
    // 19: PortStatus := code, then the port's error hook.
    void (*ReportPortError)(Port port, uint16_t code);
    // 20, 21: the line and modem status images.
    uint8_t (*ReadLineStatus)(Port port);
    uint8_t (*ReadModemStatus)(Port port);
    // 22, 23: RTS/CTS-style flow control and its state (0 off, 1 idle,
    // 2 sending held, 3 receiving held, 4 both).
    void (*SetHardwareFlow)(Port port, bool enable, uint16_t stopAt, uint16_t resumeAt, uint16_t flowOptions);
    uint8_t (*HardwareFlowState)(Port port);
    // 24, 25: XON/XOFF flow control and its state (0 off, 1 idle, 2 XOFF
    // received, 3 XOFF sent, 4 both).
    void (*SetSoftwareFlow)(Port port, bool enable, uint16_t stopAt, uint16_t resumeAt, uint8_t flowOptions);
    uint8_t (*SoftwareFlowState)(Port port);
    // 26: the flow characters (when they differ); resume clears a received XOFF.
    void (*SetFlowChars)(Port port, uint8_t xonChar, uint8_t xoffChar, bool resume);
    // 27: free and used bytes of both rings.
    void (*BufferStatus)(Port port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed, uint16_t& outUsed);
    // 28: discards received and/or queued bytes.
    void (*FlushBuffers)(Port port, bool flushIn, bool flushOut);
    // 29: the address-table entry of one COM number, before it is opened.
    void (*SetPortAddress)(uint8_t comIndex, uint16_t baseAddress, uint8_t irq, uint8_t vector);
};

// The slots in force for every port.
extern DriverOperationTable DriverOperations;

// Fills every slot with the null driver's operations.
void InstallNullDriver();

// The ReportPortError slot of the real drivers: PortStatus := code, the
// port's error hook sees it, and with ErrorsWithoutClass only the base code
// is left.
void ReportPortErrorThroughHook(Port port, uint16_t code);
// The null driver's table, for drivers that leave a slot as it was.
const DriverOperationTable& NullDriverOperations();
// A new port record as a driver's open starts it: every field at its
// default, with the driver's close procedure and options; nullptr when
// there is no memory for it.
Port NewPortRecord(PortCloseProcedure close, uint16_t options);

// Open ports by entry 1..36 (index 0 unused): UART ports use 1..8, FOSSIL
// ports 9..36.
inline constexpr int OPEN_PORTS_TABLE_SIZE = 36;
extern std::array<Port, OPEN_PORTS_TABLE_SIZE + 1> OpenPortsTable;

// Program start: the null driver, an empty open-ports table, PortStatus 0,
// and the exit procedure that closes every port still open at the end.
void InitialisePortLayer();
// Closes every port still in the open-ports table through its CloseProc.
void CloseOpenPorts();

// The driver operations, called through the table.
inline void OpenPort(Port& port, uint8_t comIndex, int32_t baud, uint8_t parity, uint8_t dataBits,
                     uint8_t stopBits, uint16_t inSize, uint16_t outSize, uint16_t options) {
    DriverOperations.OpenPort(port, comIndex, baud, parity, dataBits, stopBits, inSize, outSize, options);
}
inline void OpenPortKeepLine(Port& port, uint8_t comIndex, uint16_t inSize, uint16_t outSize) {
    DriverOperations.OpenPortKeepLine(port, comIndex, inSize, outSize);
}
inline void ClosePort(Port& port) { DriverOperations.ClosePort(port); }
inline void SetLine(Port port, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    DriverOperations.SetLine(port, baud, parity, dataBits, stopBits);
}
inline void GetLine(Port port, int32_t& baud, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits,
                    bool fromHardware) {
    DriverOperations.GetLine(port, baud, parity, dataBits, stopBits, fromHardware);
}
inline void SetModemLines(Port port, bool dtr, bool rts) { DriverOperations.SetModemLines(port, dtr, rts); }
inline void GetModemLines(Port port, bool& dtr, bool& rts) { DriverOperations.GetModemLines(port, dtr, rts); }
inline void GetByte(Port port, uint8_t& byte) { DriverOperations.GetByte(port, byte); }
inline void PeekByte(Port port, uint8_t& byte, uint16_t n) { DriverOperations.PeekByte(port, byte, n); }
inline void PutByte(Port port, uint8_t byte) { DriverOperations.PutByte(port, byte); }
inline void StartTransmit(Port port) { DriverOperations.StartTransmit(port); }
inline bool ByteReady(Port port) { return DriverOperations.ByteReady(port); }
inline bool TransmitReady(Port port) { return DriverOperations.TransmitReady(port); }
inline void SendBreak(Port port) { DriverOperations.SendBreak(port); }
inline void ActivatePort(Port port, bool setVector) { DriverOperations.ActivatePort(port, setVector); }
inline void DeactivatePort(Port port, bool restoreVector) { DriverOperations.DeactivatePort(port, restoreVector); }
inline void SavePortState(Port port, PortState& state) { DriverOperations.SavePortState(port, state); }
inline void RestorePortState(Port port, const PortState& state) { DriverOperations.RestorePortState(port, state); }
inline void ReportPortError(Port port, uint16_t code) { DriverOperations.ReportPortError(port, code); }
inline uint8_t ReadLineStatus(Port port) { return DriverOperations.ReadLineStatus(port); }
inline uint8_t ReadModemStatus(Port port) { return DriverOperations.ReadModemStatus(port); }
inline void SetHardwareFlow(Port port, bool enable, uint16_t stopAt, uint16_t resumeAt, uint16_t flowOptions) {
    DriverOperations.SetHardwareFlow(port, enable, stopAt, resumeAt, flowOptions);
}
inline uint8_t HardwareFlowState(Port port) { return DriverOperations.HardwareFlowState(port); }
inline void SetSoftwareFlow(Port port, bool enable, uint16_t stopAt, uint16_t resumeAt, uint8_t flowOptions) {
    DriverOperations.SetSoftwareFlow(port, enable, stopAt, resumeAt, flowOptions);
}
inline uint8_t SoftwareFlowState(Port port) { return DriverOperations.SoftwareFlowState(port); }
inline void SetFlowChars(Port port, uint8_t xonChar, uint8_t xoffChar, bool resume) {
    DriverOperations.SetFlowChars(port, xonChar, xoffChar, resume);
}
inline void BufferStatus(Port port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed, uint16_t& outUsed) {
    DriverOperations.BufferStatus(port, inFree, outFree, inUsed, outUsed);
}
inline void FlushBuffers(Port port, bool flushIn, bool flushOut) {
    DriverOperations.FlushBuffers(port, flushIn, flushOut);
}
inline void SetPortAddress(uint8_t comIndex, uint16_t baseAddress, uint8_t irq, uint8_t vector) {
    DriverOperations.SetPortAddress(comIndex, baseAddress, irq, vector);
}

// Driver-independent operations. The timed wait (DrainOutput) and the
// time-out test belong with the timers and are declared there.
void FlushInput(Port port);
void FlushOutput(Port port);
uint16_t InBufferUsed(Port port);
uint16_t OutBufferUsed(Port port);
uint16_t OutBufferFree(Port port);
void EnableHardwareFlow(Port port, uint16_t stopAt, uint16_t resumeAt, uint16_t flowOptions);
void SetDTR(Port port, bool on);
void SetRTS(Port port, bool on);
// The modem status image; afterwards only the bits in keepMask stay set in
// the port's ModemStatus.
uint8_t CheckModemStatus(Port port, uint8_t keepMask);
// Carrier (DCD) is up. Clears none of the change bits.
bool CarrierDetect(Port port);
// The transmitter has shifted out its last byte (recorded in LineStatus).
bool TransmitterEmpty(Port port);
void SetAbortCheck(Port port, PortAbortCheck check);
// OPT_INTERNAL is the driver's own and never changed by these two.
void SetPortOptions(Port port, uint16_t bits);
void ClearPortOptions(Port port, uint16_t bits);
bool PortOptionsSet(Port port, uint16_t bits);
