// The emulated UART's registers: the full register logic, and the short
// paths of the four registers a driver touches for every byte, mapped on the
// bus with handlers of their own.
#include "platform/lines/kernel_wait.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/uart_device.h"

namespace pc {

using namespace uart;

// What the received-data interrupt shows: data at the trigger level (or any
// without a working FIFO), a character time-out when fewer wait and the
// connection has no more for now, or nothing.
void UartDevice::UpdateReceiveSignal() {
    if (receivedCount_ == 0)
        receiveSignal_ = 0;
    else if (!fifoWorking_ || receivedCount_ >= triggerLevel_)
        receiveSignal_ = IIR_RECEIVED_DATA;
    else
        receiveSignal_ = receiveIdle_ ? IIR_CHARACTER_TIMEOUT : 0;
}


// A handler reads "nothing pending" when it is done: the run its writes
// built goes to the connection then.
// The interrupt output follows the state after the read only, as a read
// that shifts a byte out and takes its transmit-empty interrupt leaves the
// output where it was.
uint8_t UartDevice::ReadInterruptId() {
    bool changed = false;
    uint8_t id = interruptId_;
    if (TransmitterHolds() && !(modemControl_ & MCR_LOOP)) {
        const uint8_t before = static_cast<uint8_t>(interruptId_ & 0x0F);
        if (ShiftOut() > 0) emptyPolls_ = 0;
        if (!transmitEmptyPending_ || !(interruptEnable_ & IER_TRANSMIT_EMPTY) ||
            (before != IIR_NONE && before != IIR_MODEM_STATUS)) {
            id = InterruptIdentification();
            changed = true;
        } else {
            return TakeTransmitEmpty();
        }
    }
    if ((id & 0x0F) == IIR_TRANSMIT_EMPTY) {
        transmitEmptyPending_ = false;
        changed = true;
    } else if ((id & IIR_NONE) != 0 && shifted_ > 0) {
        HandOverSoftly();
    }
    if (changed) Refresh();
    return id;
}

// Polling the line status is how a program waits for the transmitter or for
// a byte: the transmitter gets its chance to drain here (also inside a
// handler, where the connection is not otherwise serviced). A few polls in a
// row that find nothing new mean the program waits: the run goes to the
// connection, and further such polls count towards the platform's busy-poll
// throttle (which lets the connections move meanwhile).
uint8_t UartDevice::ReadLineStatus() {
    bool progress = false;
    if (TransmitterHolds() && !(modemControl_ & MCR_LOOP)) {
        progress = ShiftOut() > 0;
        Refresh();
    }
    const uint8_t status = lineStatus_;
    if (latchedErrors_ != 0) {
        latchedErrors_ = 0;
        Refresh();
    }
    NotePoll(progress || (status & (LSR_DATA_READY | LSR_ERRORS)) != 0);
    return status;
}


[[gnu::noinline]] void UartDevice::NotePoll(bool progress) {
    EndSteadySend();
    if (progress) {
        if (emptyPolls_ > EMPTY_POLLS_BEFORE_IDLE) platform::NoteProgress();
        emptyPolls_ = 0;
        return;
    }
    if (NoteEmptyPollQuickly()) return;
    if (emptyPolls_ == EMPTY_POLLS_BEFORE_IDLE) {
        ++emptyPolls_;
        HandOver();
    }
    platform::NoteBusyPoll();
}

uint8_t UartDevice::ReadModemStatus() {
    const uint8_t status = modemStatus_;
    if (status & MSR_DELTAS) {
        modemStatus_ &= static_cast<uint8_t>(~MSR_DELTAS);
        Refresh();
    }
    return status;
}

void UartDevice::WriteInterruptEnable(uint8_t value) {
    const uint8_t old = interruptEnable_;
    interruptEnable_ = static_cast<uint8_t>(value & 0x0F);
    if (interruptEnable_ == old) return;   // a driver rewrites its enables often
    // Enabling the transmit-empty interrupt while the holding register is
    // empty raises it at once; disabling it forgets it.
    if (!(interruptEnable_ & IER_TRANSMIT_EMPTY))
        transmitEmptyPending_ = false;
    else if (!(old & IER_TRANSMIT_EMPTY) && !TransmitterHolds())
        transmitEmptyPending_ = true;
    Refresh();
}

void UartDevice::WriteFifoControl(uint8_t value) {
    if (type_ < UartType::Uart16550) return;
    const bool enable = (value & FCR_ENABLE) != 0;
    if (enable != fifoEnabled_) {
        // Switching the FIFO empties the receiver. Bytes still waiting for
        // the connection are kept: they count as already on the wire.
        fifoEnabled_ = enable;
        fifoWorking_ = type_ == UartType::Uart16550A && fifoEnabled_;
        fifoBits_ = FifoBits();
        ClearReceiver();
    }
    if (enable) {   // the other bits take effect only with bit 0 set
        if (value & FCR_CLEAR_RECEIVE) ClearReceiver();
        if ((value & FCR_CLEAR_TRANSMIT) && TransmitterHolds()) {
            // What left the transmitter is on the wire; the rest is dropped.
            transmitting_.resize(shifted_);
            transmitEmptyPending_ = true;
        }
        triggerLevel_ = FIFO_TRIGGER_LEVELS[(value & FCR_TRIGGER_MASK) >> FCR_TRIGGER_SHIFT];
        UpdateReceiveSignal();
    }
    Refresh();
}

// A new format or a break applies to what follows: what was shifted out
// before goes to the connection first.
void UartDevice::WriteLineControl(uint8_t value) {
    const uint8_t old = lineControl_;
    lineControl_ = value;
    quickRegisters_ = touched_ && !(lineControl_ & LCR_DLAB);
    UpdateQuickTransmitId();
    if ((value & LCR_BREAK) && !(old & LCR_BREAK) && !(modemControl_ & MCR_LOOP) && line_ != nullptr) {
        HandOver();
        line_->SendBreak();
    }
    if (!(value & LCR_DLAB)) {
        HandOver();
        TellFormatIfChanged();
    }
}

void UartDevice::WriteModemControl(uint8_t value) {
    const uint8_t old = modemControl_;
    const uint8_t next = static_cast<uint8_t>(value & 0x1F);
    if ((next & MCR_LOOP) && !(old & MCR_LOOP)) HandOver();   // the connection is cut off while looping
    if ((old & MCR_DTR) && !(next & MCR_DTR) && !(old & MCR_LOOP)) HandOverEverything();
    modemControl_ = next;
    if (modemControl_ & MCR_LOOP) {
        // The connection keeps the lines it had: loopback is an internal test
        // and must not hang up the caller.
        SetModemInputs(LoopedModemInputs());
    } else {
        if (old & MCR_LOOP) SetModemInputs(ConnectionModemInputs());
        TellModemOutputs();
    }
    Refresh();
}

uint8_t UartDevice::Read(uint16_t offset) {
    if (!touched_) Touch();
    const bool dlab = (lineControl_ & LCR_DLAB) != 0;
    switch (offset & 7) {
    case DATA: return dlab ? divisorLow_ : ReadReceiveBuffer();
    case INTERRUPT_ENABLE: return dlab ? divisorHigh_ : interruptEnable_;
    case INTERRUPT_ID: return ReadInterruptId();
    case LINE_CONTROL: return lineControl_;
    case MODEM_CONTROL: return modemControl_;
    case LINE_STATUS: return ReadLineStatus();
    case MODEM_STATUS: return ReadModemStatus();
    default: return type_ == UartType::Uart8250B ? 0xFF : scratch_;
    }
}

void UartDevice::Write(uint16_t offset, uint8_t value) {
    if (!touched_) Touch();
    const bool dlab = (lineControl_ & LCR_DLAB) != 0;
    switch (offset & 7) {
    case DATA:
        if (dlab)
            divisorLow_ = value;
        else
            WriteTransmitHolding(value);
        break;
    case INTERRUPT_ENABLE:
        if (dlab)
            divisorHigh_ = value;
        else
            WriteInterruptEnable(value);
        break;
    case FIFO_CONTROL: WriteFifoControl(value); break;
    case LINE_CONTROL: WriteLineControl(value); break;
    case MODEM_CONTROL: WriteModemControl(value); break;
    case SCRATCH:
        if (type_ != UartType::Uart8250B) scratch_ = value;
        break;
    default: break;   // the status registers are read-only
    }
}

// ---- The registers a driver touches for every byte ---------------------------------------
// Each has its own entry on the bus (MapOnBoard), so an access goes straight
// to its short path, which answers from the state kept ready; anything
// unusual takes the full register logic.

// The line status while the transmitter is empty and no error is latched.
inline uint8_t UartDevice::ReadLineStatusQuickly() {
    uint8_t steady;
    if (SteadyLineStatus(steady)) [[likely]]
        return steady;
    if (!quickRegisters_ || TransmitterHolds() || latchedErrors_ != 0) [[unlikely]]
        return ReadFully(LINE_STATUS);
    const uint8_t status = lineStatus_;
    if ((status & LSR_DATA_READY) == 0 && NoteEmptyPollQuickly()) return status;
    return NotePolled(status);
}

// The short paths call out only at their ends, so they save nothing on the
// way in.
[[gnu::noinline]] uint8_t UartDevice::ReadFully(uint16_t offset) { return Read(offset); }
[[gnu::noinline]] void UartDevice::WriteFully(uint16_t offset, uint8_t value) { Write(offset, value); }

[[gnu::noinline]] uint8_t UartDevice::NotePolled(uint8_t status) {
    NotePoll((status & LSR_DATA_READY) != 0);
    return status;
}

// The send loop's read: the byte just written leaves within the promise and
// its transmit-empty interrupt, the highest pending source, is taken by this
// read (ReadInterruptId's common case).
inline uint8_t UartDevice::ReadInterruptIdQuickly() {
    uint8_t steady;
    if (SteadyInterruptId(steady)) [[likely]]
        return steady;
    const std::size_t holding = transmitting_.size();
    EndSteadySend();   // the promise up to date
    const std::size_t waiting = holding - shifted_;
    if (quickTransmitId_ && waiting > 0 && PromisedRoomFor(waiting)) {
        ShiftPromised(waiting);
        emptyPolls_ = 0;
        const uint8_t id = TakeTransmitEmpty();
        EnterSteadySend();
        return id;
    }
    return ReadFully(INTERRUPT_ID);
}


inline uint8_t UartDevice::ReadDataQuickly() { return quickRegisters_ ? ReadReceiveBuffer() : ReadFully(DATA); }

// The send loop's write: no transmit-empty interrupt to take back, so only
// the transmitter bits change (see WriteTransmitHolding).
inline void UartDevice::WriteDataQuickly(uint8_t value) {
    if (SteadyWrite(value)) [[likely]]
        return;
    if (quickRegisters_ && !transmitEmptyPending_ && !(modemControl_ & MCR_LOOP) &&
        transmitting_.size() < TRANSMIT_STAGING_LIMIT) [[likely]] {
        StageByte(value);
        return;
    }
    WriteFully(DATA, value);
}

// A driver rewrites its enables for every byte it sends.
inline void UartDevice::WriteInterruptEnableQuickly(uint8_t value) {
    if (EnablesUnchanged(value)) [[likely]]
        return;
    WriteFully(INTERRUPT_ENABLE, value);
}

// The addresses without a handler of their own.
uint8_t UartDevice::ReadPort(uint16_t address) { return Read(static_cast<uint16_t>(address - baseAddress_)); }

void UartDevice::WritePort(uint16_t address, uint8_t value) {
    Write(static_cast<uint16_t>(address - baseAddress_), value);
}

// The entry's context is the UART as a port handler, as board::EntryOf
// gives it for the full logic.
template <uint16_t OFFSET>
uint8_t UartDevice::ReadRegisterQuickly(void* context, uint16_t) {
    static_assert(OFFSET == DATA || OFFSET == INTERRUPT_ID || OFFSET == LINE_STATUS);
    UartDevice& uart = *static_cast<UartDevice*>(static_cast<board::PortHandler*>(context));
    if constexpr (OFFSET == DATA)
        return uart.ReadDataQuickly();
    else if constexpr (OFFSET == INTERRUPT_ID)
        return uart.ReadInterruptIdQuickly();
    else
        return uart.ReadLineStatusQuickly();
}

template <uint16_t OFFSET>
void UartDevice::WriteRegisterQuickly(void* context, uint16_t, uint8_t value) {
    UartDevice& uart = *static_cast<UartDevice*>(static_cast<board::PortHandler*>(context));
    static_assert(OFFSET == DATA || OFFSET == INTERRUPT_ENABLE);
    if constexpr (OFFSET == DATA)
        uart.WriteDataQuickly(value);
    else
        uart.WriteInterruptEnableQuickly(value);
}

// Reads of the interrupt enable and writes of the status registers have no
// short path: the full logic answers them (at the same address, so through
// ReadPort and WritePort).
template <uint16_t OFFSET>
board::PortEntry UartDevice::QuickEntry() {
    board::PortEntry entry = board::EntryOf(*this);
    if constexpr (OFFSET != INTERRUPT_ENABLE) entry.read = &ReadRegisterQuickly<OFFSET>;
    if constexpr (OFFSET != INTERRUPT_ID && OFFSET != LINE_STATUS) entry.write = &WriteRegisterQuickly<OFFSET>;
    return entry;
}

board::PortEntry UartDevice::EntryAt(uint16_t offset) {
    if (quickHandlers_) {
        switch (offset) {
        case DATA: return QuickEntry<DATA>();
        case INTERRUPT_ENABLE: return QuickEntry<INTERRUPT_ENABLE>();
        case INTERRUPT_ID: return QuickEntry<INTERRUPT_ID>();
        case LINE_STATUS: return QuickEntry<LINE_STATUS>();
        default: break;
        }
    }
    return board::EntryOf(*this);
}

void UartDevice::MapOnBoard() {
    board::MapPorts(baseAddress_, REGISTER_COUNT, *this);
    for (uint16_t offset = 0; offset < REGISTER_COUNT; ++offset)
        board::MapPortEntry(static_cast<uint16_t>(baseAddress_ + offset), *this, EntryAt(offset));
}

// Asked once per interrupt, so the answer is kept until the port map
// changes.
UartDevice* UartDevice::QuicklyMappedAt(uint16_t base) {
    struct Answer {
        unsigned mapChanges;
        uint16_t base;
        UartDevice* uart;
    };
    static Answer last{~0u, 0, nullptr};
    if (last.mapChanges != bus_detail::quietPorts.mapChanges || last.base != base)
        last = Answer{bus_detail::quietPorts.mapChanges, base, FindQuicklyMapped(base)};
    return last.uart;
}

UartDevice* UartDevice::FindQuicklyMapped(uint16_t base) {
    const board::PortEntry& probe = bus_detail::quietPorts.At(static_cast<uint16_t>(base + INTERRUPT_ID));
    if (probe.read != &ReadRegisterQuickly<INTERRUPT_ID>) return nullptr;
    UartDevice& uart = *static_cast<UartDevice*>(static_cast<board::PortHandler*>(probe.context));
    if (uart.baseAddress_ != base) return nullptr;
    for (uint16_t offset = 0; offset < REGISTER_COUNT; ++offset) {
        const board::PortEntry mapped = bus_detail::quietPorts.At(static_cast<uint16_t>(base + offset));
        const board::PortEntry own = uart.EntryAt(offset);
        if (mapped.read != own.read || mapped.write != own.write || mapped.context != own.context) return nullptr;
    }
    return &uart;
}

}  // namespace pc
