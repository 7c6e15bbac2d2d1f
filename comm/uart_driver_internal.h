// What the UART driver's files share: the register and option constants,
// the interrupt-off section, register access and the transmitter's send
// step (inline, as the interrupt handler takes it once per byte sent), and
// the functions one file calls in another. Nothing outside the driver
// includes it.
#pragma once

#include <array>
#include <cstdint>

#include "comm/uart_driver.h"

namespace uart_internal {

// ---- Registers ----------------------------------------------------------------

// Offsets from the base address.
inline constexpr uint16_t REG_DATA = 0;               // receive buffer / transmit holding / divisor low
inline constexpr uint16_t REG_INTERRUPT_ENABLE = 1;   // also divisor high
inline constexpr uint16_t REG_INTERRUPT_ID = 2;       // read
inline constexpr uint16_t REG_FIFO_CONTROL = 2;       // write
inline constexpr uint16_t REG_LINE_CONTROL = 3;
inline constexpr uint16_t REG_MODEM_CONTROL = 4;
inline constexpr uint16_t REG_LINE_STATUS = 5;
inline constexpr uint16_t REG_MODEM_STATUS = 6;
inline constexpr uint16_t REG_SCRATCH = 7;

inline constexpr uint8_t IER_ALL_SOURCES = 0x0F;
inline constexpr uint8_t IER_ALL_BUT_TRANSMIT = 0x0D;  // received data, line status, modem status

inline constexpr uint8_t IIR_NOTHING_PENDING = 0x01;
inline constexpr uint8_t IIR_FIFO_BITS = 0xC0;
inline constexpr uint8_t IIR_SOURCE_MODEM_STATUS = 0;
inline constexpr uint8_t IIR_SOURCE_TRANSMIT_EMPTY = 1;
inline constexpr uint8_t IIR_SOURCE_RECEIVED_DATA = 2;
inline constexpr uint8_t IIR_SOURCE_LINE_STATUS = 3;

inline constexpr uint8_t FCR_ENABLE = 0x01;
inline constexpr uint8_t FCR_ENABLE_TRIGGER_14 = 0xC1;

inline constexpr uint8_t LCR_BREAK = 0x40;
inline constexpr uint8_t LCR_DIVISOR_LATCH = 0x80;

inline constexpr uint8_t LSR_DATA_READY = 0x01;
inline constexpr uint8_t LSR_ERROR_BITS = LINE_OVERRUN | LINE_PARITY_ERROR | LINE_FRAMING_ERROR;

inline constexpr uint8_t MODEM_CHANGE_BITS = MODEM_CTS_CHANGED | MODEM_DSR_CHANGED | MODEM_DCD_CHANGED;

// ---- Interrupt controllers ------------------------------------------------------

inline constexpr uint16_t MASTER_COMMAND = 0x20;
inline constexpr uint16_t MASTER_MASK = 0x21;
inline constexpr uint16_t SLAVE_COMMAND = 0xA0;
inline constexpr uint16_t SLAVE_MASK = 0xA1;
inline constexpr uint8_t END_OF_INTERRUPT = 0x20;
inline constexpr uint8_t CASCADE_MASK_BIT = 0x04;
inline constexpr uint8_t HIGHEST_IRQ = 15;

// ---- Line settings --------------------------------------------------------------

inline constexpr int32_t CLOCK_DIVIDEND = 115200;   // speed = 115200 / divisor
inline constexpr int32_t LOWEST_BAUD = 10;
inline constexpr uint16_t SMALLEST_RING = 10;
inline constexpr uint16_t LARGEST_RING = 65521;
inline constexpr uint8_t PARITY_BITS[] = {0x00, 0x08, 0x18, 0x28, 0x38};   // none, odd, even, mark, space
inline constexpr uint8_t TWO_STOP_BITS = 0x04;
inline constexpr int TRANSMITTER_EMPTY_POLLS = 30000;

// Soft flow option bits and hardware flow option bits.
inline constexpr uint8_t SOFT_SEND_XOFF = 0x01;   // hold the remote as the receive ring fills
inline constexpr uint8_t SOFT_OBEY_XOFF = 0x02;   // let the remote hold our sending
inline constexpr uint16_t HARD_DTR = 0x01, HARD_RTS = 0x02, HARD_WATCH_DSR = 0x04, HARD_WATCH_CTS = 0x08;
inline constexpr uint16_t HARD_DTR_LOW = 0x10, HARD_RTS_LOW = 0x20, HARD_DSR_LOW = 0x40, HARD_CTS_LOW = 0x80;
inline constexpr uint8_t HOLD_NONE = 0, HOLD_BY_MODEM_LINES = 1, HOLD_BY_XOFF = 2;

// A wait for the transmitter gives up after this many polls and the byte is
// written anyway (the UART queues it), so a stalled connection cannot hang
// the program, inside the handler least of all. It is far longer than one
// character takes on a working line, even at 300 bps.
inline constexpr uint32_t HOLDING_WAIT_POLLS = 100000;

inline constexpr uint16_t BAD_SPEED_REPORT = STATUS_BAD_SPEED + STATUS_REPORTED_CLASS;
inline constexpr uint16_t BAD_ARGUMENT_REPORT = STATUS_BAD_ARGUMENT + STATUS_REPORTED_CLASS;
inline constexpr uint16_t BAD_SIZE_REPORT = STATUS_BAD_SIZE + STATUS_REPORTED_CLASS;

// The interrupt slots 1..8 in use (index 0 unused).
extern std::array<bool, COM_PORT_COUNT + 1> slotInUse;

// Clears the interrupt flag for its lifetime and then puts back what was there.
class InterruptsOff {
public:
    InterruptsOff() : wasEnabled_(pc::DisableInterrupts()) {}
    ~InterruptsOff() { pc::RestoreInterrupts(wasEnabled_); }
    InterruptsOff(const InterruptsOff&) = delete;
    InterruptsOff& operator=(const InterruptsOff&) = delete;

private:
    bool wasEnabled_;
};

inline uint8_t ReadRegister(uint16_t base, uint16_t offset) { return pc::InPort(static_cast<uint16_t>(base + offset)); }
inline void WriteRegister(uint16_t base, uint16_t offset, uint8_t value) {
    pc::OutPort(static_cast<uint16_t>(base + offset), value);
}

inline void WriteInterruptEnable(Port port, uint8_t value) {
    port->IerImage = value;
    WriteRegister(port->BaseAddress, REG_INTERRUPT_ENABLE, value);
}

inline void WriteModemControl(Port port) { WriteRegister(port->BaseAddress, REG_MODEM_CONTROL, port->ModemControl); }

// Adds a line status value to the port's image. Reading the register clears
// its error bits, so every read the driver makes lands here and no error is
// lost before the next GetByte reports it.
inline void NoteLineStatus(Port port, uint8_t lineStatus) {
    port->LineStatus |= lineStatus;
    if ((lineStatus & LINE_BREAK) != 0) port->BreakReceived = true;
}

// The four reads that clear whatever the UART has pending.
void ClearPendingConditions(uint16_t base);

// Polls the line status until `bit` is set; false when it stayed clear for
// HOLDING_WAIT_POLLS reads. Error bits read meanwhile go to the port's image.
bool KeepWaitingForLineStatus(Port port, uint8_t bit);

// The first poll, which finds the bit set for nearly every byte sent, stays
// inline in the send path.
inline bool WaitForLineStatus(Port port, uint8_t bit) {
    const uint8_t status = ReadRegister(port->BaseAddress, REG_LINE_STATUS);
    NoteLineStatus(port, status & (LSR_ERROR_BITS | LINE_BREAK));
    return (status & bit) != 0 || KeepWaitingForLineStatus(port, bit);
}

// Writes one byte to the transmit holding register once it is empty.
[[gnu::always_inline]] inline void WriteWhenHoldingEmpty(Port port, uint8_t value) {
    (void)WaitForLineStatus(port, LINE_HOLDING_EMPTY);
    WriteRegister(port->BaseAddress, REG_DATA, value);
}

// Both drivers report errors the same way: through the port's error hook.
constexpr auto ReportError = ReportPortErrorThroughHook;

// ---- Rings ----------------------------------------------------------------------

inline uint8_t* Advance(uint8_t* position, uint8_t* start, uint8_t* end) {
    ++position;
    return position == end ? start : position;
}

// ---- Flow control lines -----------------------------------------------------------

// The flow-control lines set to the levels that hold the remote, or back to
// their normal levels.
void SetReceiveHold(Port port, bool hold);

// ---- Transmitter ------------------------------------------------------------------

inline bool SendingHeldByModemLines(Port port) {
    return ((port->ModemStatus ^ port->HardFlowLevels) & port->HardFlowWatch) != 0;
}

// Sends the next queued byte unless a flow control holds it. Runs with
// interrupts disabled (from the handler or inside a caller's InterruptsOff).
// The handler's transmit-empty step, once per byte sent, has it inline.
[[gnu::always_inline]] inline void SendNextQueued(Port port) {
    if (port->OutCount == 0) return;   // never send from an empty ring
    if (SendingHeldByModemLines(port)) {
        port->TransmitBlock = HOLD_BY_MODEM_LINES;
        return;
    }
    if ((port->SoftFlowOptions & SOFT_OBEY_XOFF) != 0) {
        port->TransmitBlock = HOLD_BY_XOFF;
        if (port->XoffReceived) return;
    }
    WriteInterruptEnable(port, IER_ALL_SOURCES);
    port->TxInterruptOn = true;
    port->TransmitterIdle = false;
    WriteWhenHoldingEmpty(port, *port->OutTail);
    port->TransmitBlock = HOLD_NONE;
    --port->OutCount;
    port->OutTail = Advance(port->OutTail, port->OutBuffer, port->OutEnd);
}

// SendNextQueued out of line, for the places other than the handler.
void TransmitNext(Port port);

inline void StartTransmitWithInterruptsOff(Port port) {
    if (port->TransmitterIdle) TransmitNext(port);
}

// ---- Across the driver's files ----------------------------------------------------

// The divisor latch, read and written with the line control as given.
struct Divisor {
    uint8_t low;
    uint8_t high;
};
Divisor ReadDivisor(uint16_t base, uint8_t lineControl);
void WriteDivisor(uint16_t base, Divisor divisor, uint8_t lineControl);

// The port's registers as the program found them, and back.
void SaveStateAt(uint16_t base, PortState& state);
void RestoreStateAt(uint16_t base, const PortState& state);
// The line settings the UART holds, into the port record.
void ReadLineFromHardware(Port port);

// The driver operations (uart_driver.cpp: the line, bytes and flow control;
// uart_driver_open.cpp: open, close, activation and the address tables).
void UartSetLine(Port port, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits);
void UartSetModemLines(Port port, bool dtr, bool rts);
void UartGetModemLines(Port port, bool& dtr, bool& rts);
void UartOpenPort(Port& port, uint8_t comIndex, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits,
                  uint16_t inSize, uint16_t outSize, uint16_t options);
void UartOpenPortKeepLine(Port& port, uint8_t comIndex, uint16_t inSize, uint16_t outSize);
void UartClosePort(Port& port);
void UartActivatePort(Port port, bool setVector);
void UartDeactivatePort(Port port, bool restoreVector);
void UartSavePortState(Port port, PortState& state);
void UartRestorePortState(Port port, const PortState& state);
void UartSetPortAddress(uint8_t comIndex, uint16_t baseAddress, uint8_t irq, uint8_t vector);

// The handler's entry for slot 1..8.
pc::InterruptHandler InterruptEntryOf(uint8_t slot);

}  // namespace uart_internal
