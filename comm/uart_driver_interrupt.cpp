// The UART driver's interrupt handler: one pass per pending source, the
// transmitter's next byte for each transmit-empty interrupt, the received
// bytes into the ring with the receive-side flow controls, and the line
// and modem status images.
#include <algorithm>
#include <cstddef>

#include "comm/uart_driver_internal.h"
#include "platform/pc/quiet_uart_registers.h"

namespace uart_internal {

// Polls the line status until `bit` is set; false when it stayed clear for
// HOLDING_WAIT_POLLS reads. Error bits read meanwhile go to the port's image.
[[gnu::noinline]] bool KeepWaitingForLineStatus(Port port, uint8_t bit) {
    for (uint32_t poll = 1; poll < HOLDING_WAIT_POLLS; ++poll) {
        const uint8_t status = ReadRegister(port->BaseAddress, uart::LINE_STATUS);
        NoteLineStatus(port, status & (LSR_ERROR_BITS | LINE_BREAK));
        if ((status & bit) != 0) return true;
    }
    return false;
}

void SetReceiveHold(Port port, bool hold) {
    const uint8_t lines = port->HardFlowLines;
    const uint8_t levels = hold ? static_cast<uint8_t>(~port->HardFlowNormal) : port->HardFlowNormal;
    port->ModemControl = static_cast<uint8_t>((port->ModemControl & ~lines) | (levels & lines));
    port->ReceiveHeld = hold;
    WriteModemControl(port);
}

[[gnu::noinline]] void TransmitNext(Port port) { SendNextQueued(port, BusRegisters{port->BaseAddress}); }

}  // namespace uart_internal

using namespace uart_internal;

namespace {

// ---- Interrupt handler --------------------------------------------------------------

void EndOfInterrupt(bool secondController) {
    if (secondController) pc::OutPort(SLAVE_COMMAND, END_OF_INTERRUPT);
    pc::OutPort(MASTER_COMMAND, END_OF_INTERRUPT);
}

void ServeModemStatus(Port port) {
    const uint8_t status = ReadRegister(port->BaseAddress, uart::MODEM_STATUS);
    port->ModemStatus = static_cast<uint8_t>(status | (port->ModemStatus & MODEM_CHANGE_BITS));
    if (port->OutCount != 0) TransmitNext(port);
}

template <typename Registers>
[[gnu::always_inline]] inline void ServeTransmitEmpty(Port port, const Registers& registers) {
    port->TransmitterIdle = true;
    NoteLineStatus(port, registers.In(uart::LINE_STATUS));
    if (port->OutCount != 0 && port->TransmitBlock == HOLD_NONE) {
        SendNextQueued(port, registers);
    } else {
        WriteInterruptEnable(port, registers, IER_ALL_BUT_TRANSMIT);
        port->TxInterruptOn = false;
    }
}

// Whether the next transmit-empty pass sends a byte with no flow control in
// the way: the steady state of a transfer.
inline bool SendsUnheld(Port port) {
    return port->OutCount != 0 && port->TransmitBlock == HOLD_NONE && !SendingHeldByModemLines(port) &&
           ((port->SoftFlowOptions & SOFT_OBEY_XOFF) == 0 || !port->XoffReceived);
}

// ServeTransmitEmpty's passes while each sends a byte unheld, for as long as
// the identification shows transmit empty again, bytes are queued and the
// pass limit allows; `passes` counts the passes after the first. Returns the
// identification read after the last. Any register access may be a call
// the compiler cannot see through (on the bus, or off the common case), so
// record fields would be stored and reloaded around each one: the ring
// position and count and the noted line status are held in locals
// instead, and the record is written back once the run ends (and before
// the slow wait, which reads it). Nothing else
// reads the record meanwhile: interrupts are off, there is one thread, and
// the registers belong to the emulated UART, which never sees the record.
// What a sending pass leaves in the other fields is the same for every
// pass, so they are set at the end.
template <typename Registers>
uint8_t ServeUnheldRun(Port port, const Registers& registers, int& passes) {
    uint8_t* tail = port->OutTail;
    uint8_t* const end = port->OutEnd;
    // The sends the run may make: one per queued byte, within the pass limit.
    const int allowed = std::min<int>(port->OutCount, UART_MAX_PASSES_PER_INTERRUPT - passes);
    int left = allowed;
    uint8_t noted = 0;   // every status read, for the record's image
    uint8_t identification;
    for (;;) {
        // Up to the ring's end at most, so the inner loop needs no wrap test.
        uint8_t* const start = tail;
        uint8_t* const stop = tail + std::min<std::ptrdiff_t>(left, end - tail);
        bool transmitEmptyAgain;
        do {
            noted |= registers.In(uart::LINE_STATUS);
            registers.Out(uart::INTERRUPT_ENABLE, IER_ALL_SOURCES);
            const uint8_t status = registers.In(uart::LINE_STATUS);
            noted |= status & (LSR_ERROR_BITS | LINE_BREAK);
            if ((status & LINE_HOLDING_EMPTY) == 0) [[unlikely]] {
                NoteLineStatus(port, noted);
                noted = 0;
                (void)KeepWaitingForLineStatus(port, LINE_HOLDING_EMPTY);
            }
            registers.Out(uart::DATA, *tail);
            ++tail;
            identification = registers.In(uart::INTERRUPT_ID);
            transmitEmptyAgain =
                (identification & (uart::IIR_NONE | uart::IIR_SOURCE_PRIORITY)) == uart::IIR_TRANSMIT_EMPTY;
        } while (transmitEmptyAgain && tail != stop);
        left -= static_cast<int>(tail - start);
        if (tail == end) tail = port->OutBuffer;
        if (!transmitEmptyAgain || left == 0) break;
    }
    const int sent = allowed - left;
    passes += sent - 1;
    port->OutTail = tail;
    port->OutCount = static_cast<uint16_t>(port->OutCount - sent);
    NoteLineStatus(port, noted);
    port->IerImage = IER_ALL_SOURCES;
    port->TxInterruptOn = true;
    port->TransmitterIdle = false;
    port->TransmitBlock = HOLD_NONE;
    return identification;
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
    const bool fifo = (identification & uart::IIR_FIFO_WORKING) == uart::IIR_FIFO_WORKING;
    for (;;) {
        port->LastReceived = ReadRegister(port->BaseAddress, uart::DATA);
        if (!TakeFlowCharacter(port, port->LastReceived) && !StoreReceived(port, port->LastReceived)) return;
        if (!fifo || ++passes >= UART_MAX_PASSES_PER_INTERRUPT) return;
        const uint8_t status = ReadRegister(port->BaseAddress, uart::LINE_STATUS);
        NoteLineStatus(port, status);
        if ((status & uart::LSR_DATA_READY) == 0) return;
    }
}

// Serves the sources the UART shows until none is left (or the pass limit),
// reaching the registers through `registers`; the last identification read.
template <typename Registers>
uint8_t ServeSources(Port port, const Registers& registers) {
    uint8_t identification = registers.In(uart::INTERRUPT_ID);
    for (int passes = 0; (identification & uart::IIR_NONE) == 0 && passes < UART_MAX_PASSES_PER_INTERRUPT;
         ++passes) {
        switch (identification & uart::IIR_SOURCE_PRIORITY) {
            case uart::IIR_MODEM_STATUS: ServeModemStatus(port); break;
            case uart::IIR_TRANSMIT_EMPTY: [[likely]]   // once per byte sent
                if (SendsUnheld(port)) {
                    identification = ServeUnheldRun(port, registers, passes);
                    continue;
                }
                ServeTransmitEmpty(port, registers);
                break;
            case uart::IIR_RECEIVED_DATA: ServeReceivedData(port, identification, passes); break;
            case uart::IIR_LINE_STATUS: NoteLineStatus(port, registers.In(uart::LINE_STATUS)); break;
        }
        identification = registers.In(uart::INTERRUPT_ID);
    }
    return identification;
}

void ServeInterrupt(int slot) {
    const Port port = OpenPortsTable[static_cast<std::size_t>(slot)];
    if (port == nullptr || !slotInUse[static_cast<std::size_t>(slot)]) {
        EndOfInterrupt(false);   // nothing of ours: acknowledge and leave
        return;
    }
    const uint16_t base = port->BaseAddress;
    // Entered through the bus's delivery the accesses are quiet, and the
    // register handlers are found once for the whole run.
    const uint8_t identification =
        pc::PortsAreQuiet()
            ? pc::WithQuietRegisters(base, [port](const auto& registers) { return ServeSources(port, registers); })
            : ServeSources(port, BusRegisters{base});
    EndOfInterrupt((port->Options & OPT_INTERNAL) != 0);
    const bool leftPending = (identification & uart::IIR_NONE) == 0;   // the pass limit was reached
    if (!port->NoScratchUart || leftPending) {
        // Dropping and restoring the enables makes a source that is still
        // pending raise a fresh interrupt edge.
        const uint8_t enables = ReadRegister(base, uart::INTERRUPT_ENABLE);
        WriteRegister(base, uart::INTERRUPT_ENABLE, 0);
        WriteRegister(base, uart::INTERRUPT_ENABLE, enables);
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

}  // namespace

namespace uart_internal {

pc::InterruptHandler InterruptEntryOf(uint8_t slot) { return INTERRUPT_ENTRIES[slot]; }

}  // namespace uart_internal

pc::InterruptHandler UartInterruptEntry(int slot) {
    return slot >= 1 && slot <= COM_PORT_COUNT ? INTERRUPT_ENTRIES[static_cast<std::size_t>(slot)] : nullptr;
}
