// What the UART driver's files share: the register and option constants,
// the interrupt-off section, register access and the transmitter's send
// step (inline, as the interrupt handler takes it once per byte sent), and
// the functions one file calls in another. Nothing outside the driver
// includes it.
#pragma once

#include <array>
#include <cstdint>

#include "comm/uart_driver.h"
#include "platform/pc/uart_registers.h"

namespace uart_internal {

// ---- Registers ----------------------------------------------------------------

namespace uart = pc::uart;

// The port record's status images hold the registers' bits as they are.
static_assert(LINE_OVERRUN == uart::LSR_OVERRUN && LINE_PARITY_ERROR == uart::LSR_PARITY &&
              LINE_FRAMING_ERROR == uart::LSR_FRAMING && LINE_BREAK == uart::LSR_BREAK &&
              LINE_HOLDING_EMPTY == uart::LSR_THR_EMPTY && LINE_TRANSMITTER_EMPTY == uart::LSR_TRANSMITTER_EMPTY);
static_assert(MODEM_CTS_CHANGED == uart::MSR_DELTA_CTS && MODEM_DSR_CHANGED == uart::MSR_DELTA_DSR &&
              MODEM_DCD_CHANGED == uart::MSR_DELTA_DCD && MODEM_CTS == uart::MSR_CTS && MODEM_DSR == uart::MSR_DSR &&
              MODEM_DCD == uart::MSR_DCD);
static_assert(MODEM_CONTROL_DTR == uart::MCR_DTR && MODEM_CONTROL_RTS == uart::MCR_RTS &&
              MODEM_CONTROL_OUT2 == uart::MCR_OUT2);

// The enables while sending and while the transmit ring is empty.
inline constexpr uint8_t IER_ALL_SOURCES = uart::IER_ALL;
inline constexpr uint8_t IER_ALL_BUT_TRANSMIT = uart::IER_ALL & ~uart::IER_TRANSMIT_EMPTY;

inline constexpr uint8_t FCR_ENABLE_TRIGGER_14 = uart::FCR_ENABLE | uart::FCR_TRIGGER_MASK;

// The receive errors the next GetByte reports.
inline constexpr uint8_t LSR_ERROR_BITS = uart::LSR_OVERRUN | uart::LSR_PARITY | uart::LSR_FRAMING;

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

inline constexpr auto CLOCK_DIVIDEND = static_cast<int32_t>(uart::CLOCK_DIVIDEND);
inline constexpr int32_t LOWEST_BAUD = 10;
inline constexpr uint16_t SMALLEST_RING = 10;
inline constexpr uint16_t LARGEST_RING = 65521;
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

// How the send step reaches a UART's registers: through the bus, or inside
// the handler through pc::QuietRegisters (the same accesses, found once).
struct BusRegisters {
    uint16_t base;
    uint8_t In(uint16_t offset) const { return ReadRegister(base, offset); }
    void Out(uint16_t offset, uint8_t value) const { WriteRegister(base, offset, value); }
};

template <typename Registers>
[[gnu::always_inline]] inline void WriteInterruptEnable(Port port, const Registers& registers, uint8_t value) {
    port->IerImage = value;
    registers.Out(uart::INTERRUPT_ENABLE, value);
}

inline void WriteInterruptEnable(Port port, uint8_t value) {
    WriteInterruptEnable(port, BusRegisters{port->BaseAddress}, value);
}

inline void WriteModemControl(Port port) { WriteRegister(port->BaseAddress, uart::MODEM_CONTROL, port->ModemControl); }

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
template <typename Registers>
[[gnu::always_inline]] inline bool WaitForLineStatus(Port port, const Registers& registers, uint8_t bit) {
    const uint8_t status = registers.In(uart::LINE_STATUS);
    NoteLineStatus(port, status & (LSR_ERROR_BITS | LINE_BREAK));
    return (status & bit) != 0 || KeepWaitingForLineStatus(port, bit);
}

inline bool WaitForLineStatus(Port port, uint8_t bit) {
    return WaitForLineStatus(port, BusRegisters{port->BaseAddress}, bit);
}

// Writes one byte to the transmit holding register once it is empty.
template <typename Registers>
[[gnu::always_inline]] inline void WriteWhenHoldingEmpty(Port port, const Registers& registers, uint8_t value) {
    (void)WaitForLineStatus(port, registers, LINE_HOLDING_EMPTY);
    registers.Out(uart::DATA, value);
}

inline void WriteWhenHoldingEmpty(Port port, uint8_t value) {
    WriteWhenHoldingEmpty(port, BusRegisters{port->BaseAddress}, value);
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
template <typename Registers>
[[gnu::always_inline]] inline void SendNextQueued(Port port, const Registers& registers) {
    if (port->OutCount == 0) return;   // never send from an empty ring
    if (SendingHeldByModemLines(port)) {
        port->TransmitBlock = HOLD_BY_MODEM_LINES;
        return;
    }
    if ((port->SoftFlowOptions & SOFT_OBEY_XOFF) != 0) {
        port->TransmitBlock = HOLD_BY_XOFF;
        if (port->XoffReceived) return;
    }
    WriteInterruptEnable(port, registers, IER_ALL_SOURCES);
    port->TxInterruptOn = true;
    port->TransmitterIdle = false;
    WriteWhenHoldingEmpty(port, registers, *port->OutTail);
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
