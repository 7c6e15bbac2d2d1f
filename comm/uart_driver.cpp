#include "comm/uart_driver.h"

#include <iterator>
#include <new>

std::array<ComAddress, COM_PORT_COUNT> ComAddresses = DEFAULT_COM_ADDRESSES;
uint8_t Com34Mode = COM34_BY_MACHINE;

void ResetComAddresses() {
    ComAddresses = DEFAULT_COM_ADDRESSES;
    Com34Mode = COM34_BY_MACHINE;
}

namespace {

// ---- Registers ----------------------------------------------------------------

// Offsets from the base address.
constexpr uint16_t REG_DATA = 0;               // receive buffer / transmit holding / divisor low
constexpr uint16_t REG_INTERRUPT_ENABLE = 1;   // also divisor high
constexpr uint16_t REG_INTERRUPT_ID = 2;       // read
constexpr uint16_t REG_FIFO_CONTROL = 2;       // write
constexpr uint16_t REG_LINE_CONTROL = 3;
constexpr uint16_t REG_MODEM_CONTROL = 4;
constexpr uint16_t REG_LINE_STATUS = 5;
constexpr uint16_t REG_MODEM_STATUS = 6;
constexpr uint16_t REG_SCRATCH = 7;

constexpr uint8_t IER_ALL_SOURCES = 0x0F;
constexpr uint8_t IER_ALL_BUT_TRANSMIT = 0x0D;  // received data, line status, modem status

constexpr uint8_t IIR_NOTHING_PENDING = 0x01;
constexpr uint8_t IIR_FIFO_BITS = 0xC0;
constexpr uint8_t IIR_SOURCE_MODEM_STATUS = 0;
constexpr uint8_t IIR_SOURCE_TRANSMIT_EMPTY = 1;
constexpr uint8_t IIR_SOURCE_RECEIVED_DATA = 2;
constexpr uint8_t IIR_SOURCE_LINE_STATUS = 3;

constexpr uint8_t FCR_ENABLE = 0x01;
constexpr uint8_t FCR_ENABLE_TRIGGER_14 = 0xC1;

constexpr uint8_t LCR_BREAK = 0x40;
constexpr uint8_t LCR_DIVISOR_LATCH = 0x80;

constexpr uint8_t LSR_DATA_READY = 0x01;
constexpr uint8_t LSR_ERROR_BITS = LINE_OVERRUN | LINE_PARITY_ERROR | LINE_FRAMING_ERROR;

constexpr uint8_t MODEM_CHANGE_BITS = MODEM_CTS_CHANGED | MODEM_DSR_CHANGED | MODEM_DCD_CHANGED;

// ---- Interrupt controllers ------------------------------------------------------

constexpr uint16_t MASTER_COMMAND = 0x20;
constexpr uint16_t MASTER_MASK = 0x21;
constexpr uint16_t SLAVE_COMMAND = 0xA0;
constexpr uint16_t SLAVE_MASK = 0xA1;
constexpr uint8_t END_OF_INTERRUPT = 0x20;
constexpr uint8_t CASCADE_MASK_BIT = 0x04;
constexpr uint8_t HIGHEST_IRQ = 15;

// ---- Line settings --------------------------------------------------------------

constexpr int32_t CLOCK_DIVIDEND = 115200;   // speed = 115200 / divisor
constexpr int32_t LOWEST_BAUD = 10;
constexpr uint16_t SMALLEST_RING = 10;
constexpr uint16_t LARGEST_RING = 65521;
constexpr uint8_t PARITY_BITS[] = {0x00, 0x08, 0x18, 0x28, 0x38};   // none, odd, even, mark, space
constexpr uint8_t TWO_STOP_BITS = 0x04;
constexpr int TRANSMITTER_EMPTY_POLLS = 30000;

// Soft flow option bits and hardware flow option bits.
constexpr uint8_t SOFT_SEND_XOFF = 0x01;   // hold the remote as the receive ring fills
constexpr uint8_t SOFT_OBEY_XOFF = 0x02;   // let the remote hold our sending
constexpr uint16_t HARD_DTR = 0x01, HARD_RTS = 0x02, HARD_WATCH_DSR = 0x04, HARD_WATCH_CTS = 0x08;
constexpr uint16_t HARD_DTR_LOW = 0x10, HARD_RTS_LOW = 0x20, HARD_DSR_LOW = 0x40, HARD_CTS_LOW = 0x80;
constexpr uint8_t HOLD_NONE = 0, HOLD_BY_MODEM_LINES = 1, HOLD_BY_XOFF = 2;

// A wait for the transmitter gives up after this many polls and the byte is
// written anyway (the UART queues it), so a stalled connection cannot hang
// the program, inside the handler least of all. It is far longer than one
// character takes on a working line, even at 300 bps.
constexpr uint32_t HOLDING_WAIT_POLLS = 100000;

constexpr uint16_t BAD_SPEED_REPORT = STATUS_BAD_SPEED + STATUS_REPORTED_CLASS;
constexpr uint16_t BAD_ARGUMENT_REPORT = STATUS_BAD_ARGUMENT + STATUS_REPORTED_CLASS;
constexpr uint16_t BAD_SIZE_REPORT = STATUS_BAD_SIZE + STATUS_REPORTED_CLASS;

// The interrupt slots 1..8 in use (index 0 unused).
std::array<bool, COM_PORT_COUNT + 1> slotInUse{};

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

uint8_t ReadRegister(uint16_t base, uint16_t offset) { return pc::InPort(static_cast<uint16_t>(base + offset)); }
void WriteRegister(uint16_t base, uint16_t offset, uint8_t value) {
    pc::OutPort(static_cast<uint16_t>(base + offset), value);
}

void WriteInterruptEnable(Port port, uint8_t value) {
    port->IerImage = value;
    WriteRegister(port->BaseAddress, REG_INTERRUPT_ENABLE, value);
}

void WriteModemControl(Port port) { WriteRegister(port->BaseAddress, REG_MODEM_CONTROL, port->ModemControl); }

// Adds a line status value to the port's image. Reading the register clears
// its error bits, so every read the driver makes lands here and no error is
// lost before the next GetByte reports it.
void NoteLineStatus(Port port, uint8_t lineStatus) {
    port->LineStatus |= lineStatus;
    if ((lineStatus & LINE_BREAK) != 0) port->BreakReceived = true;
}

// The four reads that clear whatever the UART has pending.
void ClearPendingConditions(uint16_t base) {
    (void)ReadRegister(base, REG_LINE_STATUS);
    (void)ReadRegister(base, REG_MODEM_STATUS);
    (void)ReadRegister(base, REG_DATA);
    (void)ReadRegister(base, REG_INTERRUPT_ID);
}

// Polls the line status until `bit` is set; false when it stayed clear for
// HOLDING_WAIT_POLLS reads. Error bits read meanwhile go to the port's image.
[[gnu::noinline]] bool KeepWaitingForLineStatus(Port port, uint8_t bit) {
    for (uint32_t poll = 1; poll < HOLDING_WAIT_POLLS; ++poll) {
        const uint8_t status = ReadRegister(port->BaseAddress, REG_LINE_STATUS);
        NoteLineStatus(port, status & (LSR_ERROR_BITS | LINE_BREAK));
        if ((status & bit) != 0) return true;
    }
    return false;
}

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

uint8_t* Advance(uint8_t* position, uint8_t* start, uint8_t* end) {
    ++position;
    return position == end ? start : position;
}

// ---- Flow control lines -----------------------------------------------------------

// The flow-control lines set to the levels that hold the remote, or back to
// their normal levels. Set explicitly rather than toggled, so a line that
// happened to be at the other level beforehand still ends up right.
void SetReceiveHold(Port port, bool hold) {
    const uint8_t lines = port->HardFlowLines;
    const uint8_t levels = hold ? static_cast<uint8_t>(~port->HardFlowNormal) : port->HardFlowNormal;
    port->ModemControl = static_cast<uint8_t>((port->ModemControl & ~lines) | (levels & lines));
    port->ReceiveHeld = hold;
    WriteModemControl(port);
}

// ---- Transmitter ------------------------------------------------------------------

bool SendingHeldByModemLines(Port port) {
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

[[gnu::noinline]] void TransmitNext(Port port) { SendNextQueued(port); }

void StartTransmitWithInterruptsOff(Port port) {
    if (port->TransmitterIdle) TransmitNext(port);
}

// ---- Interrupt handler --------------------------------------------------------------

void EndOfInterrupt(bool secondController) {
    if (secondController) pc::OutPort(SLAVE_COMMAND, END_OF_INTERRUPT);
    pc::OutPort(MASTER_COMMAND, END_OF_INTERRUPT);
}

void ServeModemStatus(Port port) {
    const uint8_t status = ReadRegister(port->BaseAddress, REG_MODEM_STATUS);
    port->ModemStatus = static_cast<uint8_t>(status | (port->ModemStatus & MODEM_CHANGE_BITS));
    if (port->OutCount != 0) TransmitNext(port);
}

void ServeTransmitEmpty(Port port) {
    port->TransmitterIdle = true;
    NoteLineStatus(port, ReadRegister(port->BaseAddress, REG_LINE_STATUS));
    if (port->OutCount != 0 && port->TransmitBlock == HOLD_NONE) {
        SendNextQueued(port);
    } else {
        WriteInterruptEnable(port, IER_ALL_BUT_TRANSMIT);
        port->TxInterruptOn = false;
    }
}

// Handles XON/XOFF from the remote; true when the byte was one of them and
// is not stored.
bool TakeFlowCharacter(Port port, uint8_t byte) {
    if ((port->SoftFlowOptions & SOFT_OBEY_XOFF) == 0) return false;
    if (byte == port->XoffChar) {
        port->XoffReceived = true;
        return true;
    }
    if (byte == port->XonChar) {
        port->XoffReceived = false;
        if (port->OutCount != 0) TransmitNext(port);
        return true;
    }
    return false;
}

// Applies the receive-side flow controls for the count before the new byte
// is stored, then stores it; false when the ring was full.
bool StoreReceived(Port port, uint8_t byte) {
    if ((port->SoftFlowOptions & SOFT_SEND_XOFF) != 0 && port->InCount >= port->SoftStopAt && !port->XoffSent) {
        port->XoffSent = true;
        WriteWhenHoldingEmpty(port, port->XoffChar);
    }
    if ((port->HardFlowLines & (MODEM_CONTROL_DTR | MODEM_CONTROL_RTS)) != 0 && port->InCount >= port->HardStopAt &&
        !port->ReceiveHeld) {
        SetReceiveHold(port, true);
    }
    if (port->InCount >= port->InSize) {
        if (port->OverflowCount != UINT16_MAX) ++port->OverflowCount;
        return false;
    }
    *port->InHead = byte;
    ++port->InCount;
    port->InHead = Advance(port->InHead, port->InBuffer, port->InEnd);
    return true;
}

// Takes the received byte, and on a FIFO UART every further waiting one.
void ServeReceivedData(Port port, uint8_t identification, int& passes) {
    const bool fifo = (identification & IIR_FIFO_BITS) == IIR_FIFO_BITS;
    for (;;) {
        port->LastReceived = ReadRegister(port->BaseAddress, REG_DATA);
        if (!TakeFlowCharacter(port, port->LastReceived) && !StoreReceived(port, port->LastReceived)) return;
        if (!fifo || ++passes >= UART_MAX_PASSES_PER_INTERRUPT) return;
        const uint8_t status = ReadRegister(port->BaseAddress, REG_LINE_STATUS);
        NoteLineStatus(port, status);
        if ((status & LSR_DATA_READY) == 0) return;
    }
}

void ServeInterrupt(int slot) {
    const Port port = OpenPortsTable[static_cast<std::size_t>(slot)];
    if (port == nullptr || !slotInUse[static_cast<std::size_t>(slot)]) {
        EndOfInterrupt(false);   // nothing of ours: acknowledge and leave
        return;
    }
    const uint16_t base = port->BaseAddress;
    uint8_t identification = ReadRegister(base, REG_INTERRUPT_ID);
    for (int passes = 0; (identification & IIR_NOTHING_PENDING) == 0 && passes < UART_MAX_PASSES_PER_INTERRUPT;
         ++passes) {
        switch ((identification >> 1) & 3) {
            case IIR_SOURCE_MODEM_STATUS: ServeModemStatus(port); break;
            case IIR_SOURCE_TRANSMIT_EMPTY: [[likely]] ServeTransmitEmpty(port); break;   // once per byte sent
            case IIR_SOURCE_RECEIVED_DATA: ServeReceivedData(port, identification, passes); break;
            case IIR_SOURCE_LINE_STATUS: NoteLineStatus(port, ReadRegister(base, REG_LINE_STATUS)); break;
        }
        identification = ReadRegister(base, REG_INTERRUPT_ID);
    }
    EndOfInterrupt((port->Options & OPT_INTERNAL) != 0);
    const bool leftPending = (identification & IIR_NOTHING_PENDING) == 0;   // the pass limit was reached
    if (!port->NoScratchUart || leftPending) {
        // Dropping and restoring the enables makes a source that is still
        // pending raise a fresh interrupt edge.
        const uint8_t enables = ReadRegister(base, REG_INTERRUPT_ENABLE);
        WriteRegister(base, REG_INTERRUPT_ENABLE, 0);
        WriteRegister(base, REG_INTERRUPT_ENABLE, enables);
    }
}

template <int Slot>
void InterruptEntry() {
    ServeInterrupt(Slot);
}

constexpr std::array<pc::InterruptHandler, COM_PORT_COUNT + 1> INTERRUPT_ENTRIES = {
    nullptr,           InterruptEntry<1>, InterruptEntry<2>, InterruptEntry<3>, InterruptEntry<4>,
    InterruptEntry<5>, InterruptEntry<6>, InterruptEntry<7>, InterruptEntry<8>,
};

// ---- Controller mask ----------------------------------------------------------------

struct IrqMask {
    uint16_t maskPort;
    uint8_t bit;
    bool secondController;
};

IrqMask MaskOf(uint8_t irq) {
    if (irq < 8) return {MASTER_MASK, static_cast<uint8_t>(1u << irq), false};
    return {SLAVE_MASK, static_cast<uint8_t>(1u << (irq - 8)), true};
}

// ---- Port state ---------------------------------------------------------------------

struct Divisor {
    uint8_t low;
    uint8_t high;
};

Divisor ReadDivisor(uint16_t base, uint8_t lineControl) {
    WriteRegister(base, REG_LINE_CONTROL, lineControl | LCR_DIVISOR_LATCH);
    const Divisor divisor{ReadRegister(base, REG_DATA), ReadRegister(base, REG_INTERRUPT_ENABLE)};
    WriteRegister(base, REG_LINE_CONTROL, lineControl);
    return divisor;
}

void WriteDivisor(uint16_t base, Divisor divisor, uint8_t lineControl) {
    WriteRegister(base, REG_LINE_CONTROL, LCR_DIVISOR_LATCH);
    WriteRegister(base, REG_DATA, divisor.low);
    WriteRegister(base, REG_INTERRUPT_ENABLE, divisor.high);
    WriteRegister(base, REG_LINE_CONTROL, lineControl);
}

// The COM numbers whose table base address is `base`.
template <typename Action>
void ForEachComAt(uint16_t base, Action action) {
    for (ComAddress& entry : ComAddresses) {
        if (entry.BaseAddress == base) action(entry);
    }
}

void SaveStateAt(uint16_t base, PortState& state) {
    InterruptsOff off;
    state.InterruptEnable = ReadRegister(base, REG_INTERRUPT_ENABLE);
    state.ModemControl = ReadRegister(base, REG_MODEM_CONTROL);
    state.LineControl = ReadRegister(base, REG_LINE_CONTROL);
    const Divisor divisor = ReadDivisor(base, state.LineControl);
    state.DivisorLow = divisor.low;
    state.DivisorHigh = divisor.high;
    state.FifoStatus = UartType(base, false) == UART_16550A ? ReadRegister(base, REG_INTERRUPT_ID) : 0;
    state.InterruptVector = nullptr;
    for (const ComAddress& entry : ComAddresses) {
        if (entry.BaseAddress == base) {
            state.InterruptVector = pc::GetVector(entry.Vector);
            break;
        }
    }
}

void RestoreStateAt(uint16_t base, const PortState& state) {
    InterruptsOff off;
    WriteRegister(base, REG_INTERRUPT_ENABLE, state.InterruptEnable);
    WriteRegister(base, REG_MODEM_CONTROL, state.ModemControl);
    WriteDivisor(base, {state.DivisorLow, state.DivisorHigh}, state.LineControl);
    if (UartType(base, false) == UART_16550A) {
        if ((state.FifoStatus & IIR_FIFO_BITS) == IIR_FIFO_BITS) {
            SetFifo(base, true, 8);
        } else {
            SetFifo(base, false, 0);
        }
    }
    ForEachComAt(base, [&](ComAddress& entry) { pc::SetVector(entry.Vector, state.InterruptVector); });
}

// ---- Driver operations ---------------------------------------------------------------

bool ValidFormat(uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    return parity < std::size(PARITY_BITS) && dataBits >= 5 && dataBits <= 8 && (stopBits == 1 || stopBits == 2);
}

uint8_t FormatBits(uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    return static_cast<uint8_t>(PARITY_BITS[parity] | (dataBits - 5) | (stopBits == 2 ? TWO_STOP_BITS : 0));
}

void UartSetLine(Port port, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    PortStatus = STATUS_SUCCESS;
    if (baud != 0 && (baud < LOWEST_BAUD || baud > CLOCK_DIVIDEND)) {
        ReportError(port, BAD_SPEED_REPORT);
        return;
    }
    if (!ValidFormat(parity, dataBits, stopBits)) {
        ReportError(port, BAD_ARGUMENT_REPORT);
        return;
    }
    const uint16_t base = port->BaseAddress;
    InterruptsOff off;
    if (baud != 0) {
        const auto divisor = static_cast<uint16_t>(CLOCK_DIVIDEND / baud);
        WriteDivisor(base, {static_cast<uint8_t>(divisor & 0xFF), static_cast<uint8_t>(divisor >> 8)},
                     port->LineControl);
        port->Baud = baud;
    }
    port->LineControl = FormatBits(parity, dataBits, stopBits);
    WriteRegister(base, REG_LINE_CONTROL, port->LineControl);
    port->Parity = parity;
    port->DataBits = dataBits;
    port->StopBits = stopBits;
    if (baud != 0) {
        port->LineStatus = ReadRegister(base, REG_LINE_STATUS);
        port->ModemStatus = ReadRegister(base, REG_MODEM_STATUS);
        (void)ReadRegister(base, REG_DATA);
        (void)ReadRegister(base, REG_INTERRUPT_ID);
    }
}

uint8_t ParityFromLineControl(uint8_t lineControl) {
    switch ((lineControl >> 3) & 7) {
        case 1: return 1;   // odd
        case 3: return 2;   // even
        case 5: return 3;   // mark
        case 7: return 4;   // space
        default: return 0;
    }
}

void ReadLineFromHardware(Port port) {
    const uint16_t base = port->BaseAddress;
    uint8_t lineControl;
    Divisor divisor;
    {
        InterruptsOff off;
        for (int poll = 0; poll < TRANSMITTER_EMPTY_POLLS; ++poll) {
            const uint8_t status = ReadRegister(base, REG_LINE_STATUS);
            NoteLineStatus(port, status & (LSR_ERROR_BITS | LINE_BREAK));
            if ((status & LINE_TRANSMITTER_EMPTY) != 0) break;
        }
        lineControl = ReadRegister(base, REG_LINE_CONTROL);
        divisor = ReadDivisor(base, lineControl);
    }
    const int32_t divisorValue = divisor.low | (divisor.high << 8);
    port->Baud = divisorValue == 0 ? CLOCK_DIVIDEND : CLOCK_DIVIDEND / divisorValue;
    port->DataBits = static_cast<uint8_t>((lineControl & 3) + 5);
    port->StopBits = (lineControl & TWO_STOP_BITS) != 0 ? 2 : 1;
    port->Parity = ParityFromLineControl(lineControl);
}

void UartGetLine(Port port, int32_t& baud, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits,
                 bool fromHardware) {
    if (fromHardware) ReadLineFromHardware(port);
    baud = port->Baud;
    parity = port->Parity;
    dataBits = port->DataBits;
    stopBits = port->StopBits;
}

void UartSetModemLines(Port port, bool dtr, bool rts) {
    InterruptsOff off;
    port->ModemControl =
        static_cast<uint8_t>(MODEM_CONTROL_OUT2 | (dtr ? MODEM_CONTROL_DTR : 0) | (rts ? MODEM_CONTROL_RTS : 0));
    WriteModemControl(port);
}

void UartGetModemLines(Port port, bool& dtr, bool& rts) {
    InterruptsOff off;
    port->ModemControl = ReadRegister(port->BaseAddress, REG_MODEM_CONTROL);
    dtr = (port->ModemControl & MODEM_CONTROL_DTR) != 0;
    rts = (port->ModemControl & MODEM_CONTROL_RTS) != 0;
}

// The line error or overflow the next GetByte reports, cleared as it is taken.
uint16_t TakeReceiveCondition(Port port) {
    InterruptsOff off;
    uint16_t code = STATUS_SUCCESS;
    if ((port->LineStatus & LINE_OVERRUN) != 0) {
        code = STATUS_OVERRUN;
    } else if ((port->LineStatus & LINE_PARITY_ERROR) != 0) {
        code = STATUS_PARITY_ERROR;
    } else if ((port->LineStatus & LINE_FRAMING_ERROR) != 0) {
        code = STATUS_FRAMING_ERROR;
    }
    if (code != STATUS_SUCCESS) {
        port->LineStatus &= static_cast<uint8_t>(~LSR_ERROR_BITS);
    } else if (port->OverflowCount > 0) {
        code = STATUS_BUFFER_FULL;
        port->OverflowCount = 0;
    }
    return code;
}

// Lets the remote send again once the ring has drained below the resume levels.
void ResumeReceiveIfDrained(Port port) {
    InterruptsOff off;
    if (port->HardFlowLines != 0 && port->ReceiveHeld && port->InCount < port->HardResumeAt) {
        SetReceiveHold(port, false);
    }
    if (port->SoftFlowOptions != 0 && port->XoffSent && port->InCount < port->SoftResumeAt) {
        port->XoffSent = false;
        WriteWhenHoldingEmpty(port, port->XonChar);   // ahead of anything queued
    }
}

void UartGetByte(Port port, uint8_t& byte) {
    PortStatus = STATUS_SUCCESS;
    if (port->InCount == 0) {
        byte = 255;
        ReportError(port, STATUS_BUFFER_EMPTY + STATUS_REPORTED_CLASS);
        PortStatus = STATUS_BUFFER_EMPTY;
        return;
    }
    {
        InterruptsOff off;
        byte = *port->InTail;
        port->InTail = Advance(port->InTail, port->InBuffer, port->InEnd);
        --port->InCount;
    }
    const uint16_t condition = TakeReceiveCondition(port);
    if (condition != STATUS_SUCCESS) ReportError(port, condition + STATUS_REPORTED_CLASS);
    ResumeReceiveIfDrained(port);
}

void UartPeekByte(Port port, uint8_t& byte, uint16_t n) {
    if (n == 0) {
        byte = 255;
        ReportError(port, BAD_ARGUMENT_REPORT);
        return;
    }
    if (port->InCount < n) {
        byte = 255;
        ReportError(port, STATUS_BUFFER_EMPTY + STATUS_REPORTED_CLASS);
        PortStatus = STATUS_BUFFER_EMPTY;
        return;
    }
    PortStatus = STATUS_SUCCESS;
    InterruptsOff off;
    std::size_t offset = static_cast<std::size_t>(port->InTail - port->InBuffer) + (n - 1u);
    if (offset >= port->InSize) offset -= port->InSize;
    byte = port->InBuffer[offset];
}

void UartPutByte(Port port, uint8_t byte) {
    PortStatus = STATUS_SUCCESS;
    if (!port->BufferedTransmit) {
        if ((ReadRegister(port->BaseAddress, REG_LINE_STATUS) & LINE_HOLDING_EMPTY) != 0) {
            WriteRegister(port->BaseAddress, REG_DATA, byte);
        } else {
            ReportError(port, STATUS_BUFFER_FULL + STATUS_REPORTED_CLASS);
        }
        return;
    }
    if (port->OutCount >= port->OutSize) {
        ReportError(port, STATUS_BUFFER_FULL + STATUS_REPORTED_CLASS);
        return;
    }
    InterruptsOff off;
    *port->OutHead = byte;
    ++port->OutCount;
    port->OutHead = Advance(port->OutHead, port->OutBuffer, port->OutEnd);
    StartTransmitWithInterruptsOff(port);
}

void UartStartTransmit(Port port) {
    InterruptsOff off;
    StartTransmitWithInterruptsOff(port);
}

bool UartByteReady(Port port) { return port->InCount > 0; }

bool UartTransmitReady(Port port) {
    if (port->BufferedTransmit) return port->OutCount < port->OutSize;
    return (ReadRegister(port->BaseAddress, REG_LINE_STATUS) & LINE_HOLDING_EMPTY) != 0;
}

void UartSendBreak(Port port) {
    const uint16_t base = port->BaseAddress;
    const uint8_t lineControl = ReadRegister(base, REG_LINE_CONTROL);
    InterruptsOff off;
    WriteWhenHoldingEmpty(port, 0);
    (void)WaitForLineStatus(port, LINE_HOLDING_EMPTY);
    WriteRegister(base, REG_LINE_CONTROL, lineControl | LCR_BREAK);
    (void)WaitForLineStatus(port, LINE_TRANSMITTER_EMPTY);
    WriteRegister(base, REG_LINE_CONTROL, lineControl);
}

void UartActivatePort(Port port, bool setVector) {
    const uint16_t base = port->BaseAddress;
    InterruptsOff off;
    WriteInterruptEnable(port, 0);
    WriteInterruptEnable(port, IER_ALL_BUT_TRANSMIT);
    port->LineStatus = ReadRegister(base, REG_LINE_STATUS);
    port->ModemStatus = ReadRegister(base, REG_MODEM_STATUS);
    (void)ReadRegister(base, REG_DATA);
    (void)ReadRegister(base, REG_INTERRUPT_ID);
    port->Irq = ComAddresses[port->ComIndex].Irq;
    if (port->Irq <= HIGHEST_IRQ) {
        const IrqMask mask = MaskOf(port->Irq);
        if (mask.secondController) {
            port->Options |= OPT_INTERNAL;
        } else {
            port->Options &= static_cast<uint16_t>(~OPT_INTERNAL);
        }
        if (setVector) pc::SetVector(port->Vector, INTERRUPT_ENTRIES[port->IsrSlot]);
        pc::OutPort(mask.maskPort, static_cast<uint8_t>(pc::InPort(mask.maskPort) & ~mask.bit));
        if (mask.secondController) {
            pc::OutPort(MASTER_MASK, static_cast<uint8_t>(pc::InPort(MASTER_MASK) & ~CASCADE_MASK_BIT));
        }
    }
    port->ModemControl = static_cast<uint8_t>(ReadRegister(base, REG_MODEM_CONTROL) | MODEM_CONTROL_OUT2);
    WriteModemControl(port);
    port->TransmitterIdle = true;
    port->TxInterruptOn = false;
    // Bytes queued while the port was passive would otherwise wait for the
    // next PutByte.
    StartTransmitWithInterruptsOff(port);
}

void UartDeactivatePort(Port port, bool restoreVector) {
    InterruptsOff off;
    port->ModemControl &= static_cast<uint8_t>(~MODEM_CONTROL_OUT2);
    WriteModemControl(port);
    WriteInterruptEnable(port, 0);
    ClearPendingConditions(port->BaseAddress);
    if (port->Irq <= HIGHEST_IRQ) {
        const IrqMask mask = MaskOf(port->Irq);
        pc::OutPort(mask.maskPort, static_cast<uint8_t>(pc::InPort(mask.maskPort) | mask.bit));
    }
    if (restoreVector) pc::SetVector(port->Vector, port->SavedState.InterruptVector);
}

void UartSavePortState(Port port, PortState& state) { SaveStateAt(port->BaseAddress, state); }

void UartRestorePortState(Port port, const PortState& state) {
    const uint16_t base = port->BaseAddress;
    RestoreStateAt(base, state);
    InterruptsOff off;
    port->LineStatus = ReadRegister(base, REG_LINE_STATUS);
    port->ModemStatus = ReadRegister(base, REG_MODEM_STATUS);
    (void)ReadRegister(base, REG_DATA);
    (void)ReadRegister(base, REG_INTERRUPT_ID);
}

uint8_t UartReadLineStatus(Port port) {
    port->LineStatus = ReadRegister(port->BaseAddress, REG_LINE_STATUS);
    return port->LineStatus;
}

uint8_t UartReadModemStatus(Port port) { return port->ModemStatus; }

bool ValidThresholds(Port port, uint16_t stopAt, uint16_t resumeAt) {
    return stopAt >= SMALLEST_RING && stopAt <= port->InSize && resumeAt >= SMALLEST_RING && resumeAt <= stopAt;
}

void UartSetHardwareFlow(Port port, bool enable, uint16_t stopAt, uint16_t resumeAt, uint16_t flowOptions) {
    PortStatus = STATUS_SUCCESS;
    if (!enable) {
        InterruptsOff off;
        // Held lines go back to normal, or the remote would stay held for good.
        if (port->ReceiveHeld) SetReceiveHold(port, false);
        port->HardFlowLines = 0;
        port->HardFlowWatch = 0;
        if (port->TransmitBlock == HOLD_BY_MODEM_LINES) {
            port->TransmitBlock = HOLD_NONE;
            StartTransmitWithInterruptsOff(port);
        }
        return;
    }
    if (flowOptions == 0) {
        ReportError(port, BAD_ARGUMENT_REPORT);
        return;
    }
    if ((flowOptions & (HARD_DTR | HARD_RTS)) != 0 && !ValidThresholds(port, stopAt, resumeAt)) {
        ReportError(port, BAD_SIZE_REPORT);
        return;
    }
    uint8_t watch = 0, levels = 0, lines = 0, normal = 0;
    if ((flowOptions & HARD_WATCH_DSR) != 0) {
        watch |= MODEM_DSR;
        if ((flowOptions & HARD_DSR_LOW) == 0) levels |= MODEM_DSR;
    }
    if ((flowOptions & HARD_WATCH_CTS) != 0) {
        watch |= MODEM_CTS;
        if ((flowOptions & HARD_CTS_LOW) == 0) levels |= MODEM_CTS;
    }
    if ((flowOptions & HARD_DTR) != 0) {
        lines |= MODEM_CONTROL_DTR;
        if ((flowOptions & HARD_DTR_LOW) == 0) normal |= MODEM_CONTROL_DTR;
    }
    if ((flowOptions & HARD_RTS) != 0) {
        lines |= MODEM_CONTROL_RTS;
        if ((flowOptions & HARD_RTS_LOW) == 0) normal |= MODEM_CONTROL_RTS;
    }
    InterruptsOff off;
    port->HardFlowWatch = watch;
    port->HardFlowLevels = levels;
    port->HardFlowLines = lines;
    port->HardFlowNormal = normal;
    port->HardStopAt = stopAt;
    port->HardResumeAt = resumeAt;
}

uint8_t UartHardwareFlowState(Port port) {
    const bool sendingHeld = port->TransmitBlock == HOLD_BY_MODEM_LINES;
    if (port->HardFlowLines == 0 && port->HardFlowWatch == 0) return 0;
    if (port->ReceiveHeld && sendingHeld) return 4;
    if (sendingHeld) return 2;
    if (port->ReceiveHeld) return 3;
    return 1;
}

void UartSetSoftwareFlow(Port port, bool enable, uint16_t stopAt, uint16_t resumeAt, uint8_t flowOptions) {
    PortStatus = STATUS_SUCCESS;
    if (enable && (flowOptions & SOFT_SEND_XOFF) != 0 && !ValidThresholds(port, stopAt, resumeAt)) {
        ReportError(port, BAD_SIZE_REPORT);
        return;
    }
    InterruptsOff off;
    if (!enable) {
        port->SoftFlowOptions = 0;
        return;
    }
    port->SoftFlowOptions = flowOptions;
    port->SoftStopAt = stopAt;
    port->SoftResumeAt = resumeAt;
    port->XoffReceived = false;
    port->XoffSent = false;
}

uint8_t UartSoftwareFlowState(Port port) {
    if (port->SoftFlowOptions == 0) return 0;
    if (port->XoffSent && port->XoffReceived) return 4;
    if (port->XoffSent) return 3;
    if (port->XoffReceived) return 2;
    return 1;
}

void UartSetFlowChars(Port port, uint8_t xonChar, uint8_t xoffChar, bool resume) {
    InterruptsOff off;
    if (resume && port->XoffReceived) {
        port->XoffReceived = false;
        if (port->OutCount > 0) StartTransmitWithInterruptsOff(port);
    }
    if (xonChar != xoffChar) {
        port->XonChar = xonChar;
        port->XoffChar = xoffChar;
    }
}

void UartBufferStatus(Port port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed, uint16_t& outUsed) {
    InterruptsOff off;
    inFree = static_cast<uint16_t>(port->InSize - port->InCount);
    outFree = static_cast<uint16_t>(port->OutSize - port->OutCount);
    inUsed = port->InCount;
    outUsed = port->OutCount;
}

void UartFlushBuffers(Port port, bool flushIn, bool flushOut) {
    if (flushIn) {
        bool sendXon = false;
        {
            InterruptsOff off;
            port->InTail = port->InHead;
            port->InCount = 0;
            if (port->ReceiveHeld) SetReceiveHold(port, false);
            if (port->SoftFlowOptions != 0 && port->XoffSent) {
                port->XoffSent = false;
                sendXon = true;
            }
        }
        if (sendXon) UartPutByte(port, port->XonChar);
    }
    if (flushOut) {
        InterruptsOff off;
        port->OutTail = port->OutHead;
        port->OutCount = 0;
    }
}

void UartSetPortAddress(uint8_t comIndex, uint16_t baseAddress, uint8_t irq, uint8_t vector) {
    PortStatus = STATUS_SUCCESS;
    if (comIndex >= COM_PORT_COUNT) {
        PortStatus = STATUS_BAD_ARGUMENT;
        return;
    }
    ComAddress entry = ComAddresses[comIndex];
    if (baseAddress != 0) entry.BaseAddress = baseAddress;
    if (irq != 0) {
        entry.Irq = irq;
        if (vector == 0) entry.Vector = static_cast<uint8_t>(irq < 8 ? irq + 0x08 : irq + 0x68);
    }
    if (vector != 0) {
        entry.Vector = vector;
        if (irq == 0) entry.Irq = static_cast<uint8_t>(vector <= 0x0F ? vector - 0x08 : vector - 0x68);
    }
    if (entry.Irq > HIGHEST_IRQ) {   // also catches vectors that map to no IRQ
        PortStatus = STATUS_BAD_ARGUMENT;
        return;
    }
    ComAddresses[comIndex] = entry;
    if (comIndex == 2 || comIndex == 3) Com34Mode = COM34_LEAVE_TABLES;
}

// ---- Open and close ------------------------------------------------------------------

void ApplyCom34Mode(uint8_t comIndex) {
    bool ps2Set;
    switch (Com34Mode) {
        case COM34_PS2_SET: ps2Set = true; break;
        case COM34_STANDARD_SET: ps2Set = false; break;
        case COM34_BY_MACHINE: ps2Set = IsPs2Machine(); break;
        default: return;
    }
    const auto& set = ps2Set ? PS2_COM34_ADDRESSES : STANDARD_COM34_ADDRESSES;
    ComAddresses[comIndex] = set[comIndex - 2u];
}

void FreePort(Port& port) {
    delete[] port->InBuffer;
    delete[] port->OutBuffer;
    delete port;
    port = nullptr;
}

// The lowest k in 1..8 whose table entry and interrupt slot are both free;
// 0 when there is none.
uint8_t TakeSlot(Port port) {
    for (uint8_t k = 1; k <= COM_PORT_COUNT; ++k) {
        if (OpenPortsTable[k] == nullptr && !slotInUse[k]) {
            slotInUse[k] = true;
            OpenPortsTable[k] = port;
            port->TableSlot = k;
            port->IsrSlot = k;
            return k;
        }
    }
    return 0;
}

void ReleaseSlot(Port port) {
    slotInUse[port->IsrSlot] = false;
    if (OpenPortsTable[port->TableSlot] == port) OpenPortsTable[port->TableSlot] = nullptr;
}

void UartClosePort(Port& port);

void InitialiseRecord(Port port, uint16_t inSize, uint16_t outSize) {
    port->SoftFlowOptions = 0;
    port->XoffReceived = port->XoffSent = false;
    port->XonChar = DEFAULT_XON_CHAR;
    port->XoffChar = DEFAULT_XOFF_CHAR;
    port->HardFlowWatch = port->HardFlowLines = 0;
    port->ReceiveHeld = false;
    port->TransmitBlock = HOLD_NONE;
    port->Options = DEFAULT_UART_OPTIONS;
    port->InSize = inSize;
    port->OutSize = outSize;
    port->InCount = port->OutCount = port->OverflowCount = 0;
    port->InHead = port->InTail = port->InBuffer;
    port->InEnd = port->InBuffer + inSize;
    port->OutHead = port->OutTail = port->OutBuffer;
    port->OutEnd = port->OutBuffer + outSize;
    port->BreakReceived = false;
    port->TransmitterIdle = true;
    port->BufferedTransmit = true;
    port->TxInterruptOn = false;
    port->OwnRings = true;
    port->CloseProc = UartClosePort;
    port->ErrorHook = nullptr;
    port->ErrorHookData = nullptr;
    port->AbortCheck = nullptr;
    port->ErrorsWithoutClass = false;
}

void UartOpenPortKeepLine(Port& port, uint8_t comIndex, uint16_t inSize, uint16_t outSize) {
    PortStatus = STATUS_SUCCESS;
    port = nullptr;
    if (inSize < SMALLEST_RING || inSize > LARGEST_RING || outSize < SMALLEST_RING || outSize > LARGEST_RING) {
        PortStatus = STATUS_BAD_SIZE;
        return;
    }
    if (comIndex >= COM_PORT_COUNT) {
        PortStatus = STATUS_BAD_ARGUMENT;
        return;
    }
    Port record = new (std::nothrow) PortRecord;
    if (record == nullptr) {
        PortStatus = STATUS_NO_MEMORY;
        return;
    }
    record->InBuffer = new (std::nothrow) uint8_t[inSize];
    record->OutBuffer = new (std::nothrow) uint8_t[outSize];
    if (record->InBuffer == nullptr || record->OutBuffer == nullptr) {
        FreePort(record);
        PortStatus = STATUS_NO_MEMORY;
        return;
    }
    if (comIndex == 2 || comIndex == 3) ApplyCom34Mode(comIndex);
    record->BaseAddress = ComAddresses[comIndex].BaseAddress;
    record->Vector = ComAddresses[comIndex].Vector;
    record->ComIndex = comIndex;
    if (!UartPresent(record->BaseAddress)) {
        FreePort(record);
        PortStatus = STATUS_NO_UART;
        return;
    }
    SaveStateAt(record->BaseAddress, record->SavedState);
    if (TakeSlot(record) == 0) {
        FreePort(record);
        PortStatus = STATUS_NO_FREE_SLOT;
        return;
    }
    InitialiseRecord(record, inSize, outSize);
    record->NoScratchUart = UartType(record->BaseAddress, false) == UART_8250B;
    ReadLineFromHardware(record);
    record->LineControl = 0;
    bool dtr, rts;
    UartGetModemLines(record, dtr, rts);
    record->Irq = ComAddresses[comIndex].Irq;
    UartDeactivatePort(record, false);
    UartActivatePort(record, true);
    port = record;
}

void UartOpenPort(Port& port, uint8_t comIndex, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits,
                  uint16_t inSize, uint16_t outSize, uint16_t options) {
    UartOpenPortKeepLine(port, comIndex, inSize, outSize);
    if (port == nullptr) return;
    UartSetLine(port, baud, parity, dataBits, stopBits);
    if (PortStatus != STATUS_SUCCESS) {
        UartDeactivatePort(port, true);
        ReleaseSlot(port);
        FreePort(port);
        return;
    }
    port->Options = static_cast<uint16_t>((options & ~OPT_INTERNAL) | (port->Options & OPT_INTERNAL));
    const bool raise = (options & OPT_RAISE_DTR_AT_OPEN) != 0;
    UartSetModemLines(port, raise, raise);
}

void UartClosePort(Port& port) {
    if (port == nullptr) return;
    const Port record = port;
    UartDeactivatePort(record, false);
    if ((record->Options & OPT_RESTORE_UART) != 0) {
        UartRestorePortState(record, record->SavedState);
    } else {
        InterruptsOff off;
        pc::SetVector(record->Vector, record->SavedState.InterruptVector);
        record->ModemControl &= static_cast<uint8_t>(~MODEM_CONTROL_OUT2);
        WriteModemControl(record);
    }
    if ((record->Options & OPT_DROP_DTR_AT_CLOSE) != 0) WriteRegister(record->BaseAddress, REG_MODEM_CONTROL, 0);
    ClearPendingConditions(record->BaseAddress);
    ReleaseSlot(record);
    port = nullptr;   // before the free: the variable may be the table entry itself
    Port doomed = record;
    FreePort(doomed);
}

constexpr DriverOperationTable UART_DRIVER = {
    .OpenPort = UartOpenPort,
    .OpenPortKeepLine = UartOpenPortKeepLine,
    .ClosePort = UartClosePort,
    .SetLine = UartSetLine,
    .GetLine = UartGetLine,
    .SetModemLines = UartSetModemLines,
    .GetModemLines = UartGetModemLines,
    .GetByte = UartGetByte,
    .PeekByte = UartPeekByte,
    .PutByte = UartPutByte,
    .StartTransmit = UartStartTransmit,
    .ByteReady = UartByteReady,
    .TransmitReady = UartTransmitReady,
    .SendBreak = UartSendBreak,
    .ActivatePort = UartActivatePort,
    .DeactivatePort = UartDeactivatePort,
    .SavePortState = UartSavePortState,
    .RestorePortState = UartRestorePortState,
    .ReportPortError = ReportError,
    .ReadLineStatus = UartReadLineStatus,
    .ReadModemStatus = UartReadModemStatus,
    .SetHardwareFlow = UartSetHardwareFlow,
    .HardwareFlowState = UartHardwareFlowState,
    .SetSoftwareFlow = UartSetSoftwareFlow,
    .SoftwareFlowState = UartSoftwareFlowState,
    .SetFlowChars = UartSetFlowChars,
    .BufferStatus = UartBufferStatus,
    .FlushBuffers = UartFlushBuffers,
    .SetPortAddress = UartSetPortAddress,
};

}  // namespace

void InstallUartDriver() {
    DriverOperations = UART_DRIVER;
    slotInUse.fill(false);
}

pc::InterruptHandler UartInterruptEntry(int slot) {
    return slot >= 1 && slot <= COM_PORT_COUNT ? INTERRUPT_ENTRIES[static_cast<std::size_t>(slot)] : nullptr;
}

bool UartPresent(uint16_t base) {
    if ((ReadRegister(base, REG_INTERRUPT_ENABLE) & 0xF0) != 0) return false;
    if ((ReadRegister(base, REG_INTERRUPT_ID) & 0x30) != 0) return false;
    if ((ReadRegister(base, REG_MODEM_CONTROL) & 0xE0) != 0) return false;
    const uint8_t enables = ReadRegister(base, REG_INTERRUPT_ENABLE);
    WriteRegister(base, REG_INTERRUPT_ENABLE, 0);
    const bool cleared = ReadRegister(base, REG_INTERRUPT_ENABLE) == 0;
    WriteRegister(base, REG_INTERRUPT_ENABLE, enables);
    return cleared;
}

uint8_t UartType(uint16_t base, bool checkPresence) {
    if (checkPresence && !UartPresent(base)) return UART_NONE;
    const uint8_t scratch = ReadRegister(base, REG_SCRATCH);
    WriteRegister(base, REG_SCRATCH, 0xF0);
    if (ReadRegister(base, REG_SCRATCH) != 0xF0) return UART_8250B;
    WriteRegister(base, REG_SCRATCH, scratch);
    const uint8_t before = ReadRegister(base, REG_INTERRUPT_ID);
    WriteRegister(base, REG_FIFO_CONTROL, FCR_ENABLE_TRIGGER_14);
    const uint8_t after = ReadRegister(base, REG_INTERRUPT_ID);
    if ((before & IIR_FIFO_BITS) != IIR_FIFO_BITS) {
        WriteRegister(base, REG_FIFO_CONTROL, FCR_ENABLE);
        WriteRegister(base, REG_FIFO_CONTROL, 0);
    }
    switch (after >> 6) {
        case 2: return UART_16550;
        case 3: return UART_16550A;
        default: return UART_16450;   // 01b is no known chip: treated as one without a FIFO
    }
}

void SetFifo(uint16_t base, bool enable, uint8_t triggerLevel) {
    WriteRegister(base, REG_FIFO_CONTROL, FCR_ENABLE);
    uint8_t control = 0;
    if (enable) {
        if (triggerLevel < 4) {
            control = 0x01;
        } else if (triggerLevel < 8) {
            control = 0x41;
        } else if (triggerLevel < 14) {
            control = 0x81;
        } else {
            control = 0xC1;
        }
    }
    WriteRegister(base, REG_FIFO_CONTROL, control);
}

bool FifoEnabled(uint16_t base) { return (ReadRegister(base, REG_INTERRUPT_ID) & IIR_FIFO_BITS) == IIR_FIFO_BITS; }

bool IsPs2Machine() {
    constexpr uint8_t AT_MODEL = 0xFC;
    if (pc::MachineModelByte() > AT_MODEL) return false;
    pc::Registers registers;
    registers.ax = 0xC000;   // get system configuration
    pc::Interrupt(0x15, registers);
    if (registers.Carry() || (registers.es == 0 && registers.bx == 0)) return false;
    uint8_t table[4];   // length word, model, submodel
    pc::ReadMemory(registers.es, registers.bx, table, sizeof table);
    const uint8_t model = table[2];
    const uint8_t submodel = table[3];
    if ((submodel & 0x80) != 0) return false;
    return model < AT_MODEL || (model == AT_MODEL && submodel > 3);
}
