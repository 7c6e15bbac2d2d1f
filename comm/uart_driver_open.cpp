// The UART driver's open and close: the COM address tables, the interrupt
// slots, the port record's set-up, the interrupt controller masks and
// vectors, and the port's registers saved at open and put back at close.
#include <iterator>
#include <new>

#include "comm/uart_driver_internal.h"

std::array<ComAddress, COM_PORT_COUNT> ComAddresses = DEFAULT_COM_ADDRESSES;
uint8_t Com34Mode = COM34_BY_MACHINE;

void ResetComAddresses() {
    ComAddresses = DEFAULT_COM_ADDRESSES;
    Com34Mode = COM34_BY_MACHINE;
}

using namespace uart_internal;

namespace {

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

// The rings this driver keeps, empty, and the transmitter idle.
void InitialiseRings(Port port, uint16_t inSize, uint16_t outSize) {
    port->InSize = inSize;
    port->OutSize = outSize;
    port->InHead = port->InTail = port->InBuffer;
    port->InEnd = port->InBuffer + inSize;
    port->OutHead = port->OutTail = port->OutBuffer;
    port->OutEnd = port->OutBuffer + outSize;
    port->OwnRings = true;
    port->BufferedTransmit = true;
    port->TransmitterIdle = true;
}

}  // namespace

namespace uart_internal {

std::array<bool, COM_PORT_COUNT + 1> slotInUse{};

// The four reads that clear whatever the UART has pending.
void ClearPendingConditions(uint16_t base) {
    (void)ReadRegister(base, uart::LINE_STATUS);
    (void)ReadRegister(base, uart::MODEM_STATUS);
    (void)ReadRegister(base, uart::DATA);
    (void)ReadRegister(base, uart::INTERRUPT_ID);
}

// ---- Port state ---------------------------------------------------------------------

Divisor ReadDivisor(uint16_t base, uint8_t lineControl) {
    WriteRegister(base, uart::LINE_CONTROL, lineControl | uart::LCR_DLAB);
    const Divisor divisor{ReadRegister(base, uart::DATA), ReadRegister(base, uart::INTERRUPT_ENABLE)};
    WriteRegister(base, uart::LINE_CONTROL, lineControl);
    return divisor;
}

void WriteDivisor(uint16_t base, Divisor divisor, uint8_t lineControl) {
    WriteRegister(base, uart::LINE_CONTROL, uart::LCR_DLAB);
    WriteRegister(base, uart::DATA, divisor.low);
    WriteRegister(base, uart::INTERRUPT_ENABLE, divisor.high);
    WriteRegister(base, uart::LINE_CONTROL, lineControl);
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
    state.InterruptEnable = ReadRegister(base, uart::INTERRUPT_ENABLE);
    state.ModemControl = ReadRegister(base, uart::MODEM_CONTROL);
    state.LineControl = ReadRegister(base, uart::LINE_CONTROL);
    const Divisor divisor = ReadDivisor(base, state.LineControl);
    state.DivisorLow = divisor.low;
    state.DivisorHigh = divisor.high;
    state.FifoStatus = UartType(base, false) == UART_16550A ? ReadRegister(base, uart::INTERRUPT_ID) : 0;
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
    WriteRegister(base, uart::INTERRUPT_ENABLE, state.InterruptEnable);
    WriteRegister(base, uart::MODEM_CONTROL, state.ModemControl);
    WriteDivisor(base, {state.DivisorLow, state.DivisorHigh}, state.LineControl);
    if (UartType(base, false) == UART_16550A) {
        if ((state.FifoStatus & uart::IIR_FIFO_WORKING) == uart::IIR_FIFO_WORKING) {
            SetFifo(base, true, 8);
        } else {
            SetFifo(base, false, 0);
        }
    }
    ForEachComAt(base, [&](ComAddress& entry) { pc::SetVector(entry.Vector, state.InterruptVector); });
}

void UartActivatePort(Port port, bool setVector) {
    const uint16_t base = port->BaseAddress;
    InterruptsOff off;
    WriteInterruptEnable(port, 0);
    WriteInterruptEnable(port, IER_ALL_BUT_TRANSMIT);
    port->LineStatus = ReadRegister(base, uart::LINE_STATUS);
    port->ModemStatus = ReadRegister(base, uart::MODEM_STATUS);
    (void)ReadRegister(base, uart::DATA);
    (void)ReadRegister(base, uart::INTERRUPT_ID);
    port->Irq = ComAddresses[port->ComIndex].Irq;
    if (port->Irq <= HIGHEST_IRQ) {
        const IrqMask mask = MaskOf(port->Irq);
        if (mask.secondController) {
            port->Options |= OPT_INTERNAL;
        } else {
            port->Options &= static_cast<uint16_t>(~OPT_INTERNAL);
        }
        if (setVector) pc::SetVector(port->Vector, InterruptEntryOf(port->IsrSlot));
        pc::OutPort(mask.maskPort, static_cast<uint8_t>(pc::InPort(mask.maskPort) & ~mask.bit));
        if (mask.secondController) {
            pc::OutPort(MASTER_MASK, static_cast<uint8_t>(pc::InPort(MASTER_MASK) & ~CASCADE_MASK_BIT));
        }
    }
    port->ModemControl = static_cast<uint8_t>(ReadRegister(base, uart::MODEM_CONTROL) | MODEM_CONTROL_OUT2);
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
    port->LineStatus = ReadRegister(base, uart::LINE_STATUS);
    port->ModemStatus = ReadRegister(base, uart::MODEM_STATUS);
    (void)ReadRegister(base, uart::DATA);
    (void)ReadRegister(base, uart::INTERRUPT_ID);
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

}  // namespace uart_internal


namespace uart_internal {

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
    Port record = NewPortRecord(UartClosePort, DEFAULT_UART_OPTIONS);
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
    InitialiseRings(record, inSize, outSize);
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
    if ((record->Options & OPT_DROP_DTR_AT_CLOSE) != 0) WriteRegister(record->BaseAddress, uart::MODEM_CONTROL, 0);
    ClearPendingConditions(record->BaseAddress);
    ReleaseSlot(record);
    port = nullptr;   // before the free: the variable may be the table entry itself
    Port doomed = record;
    FreePort(doomed);
}

}  // namespace uart_internal
