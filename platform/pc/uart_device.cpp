#include "platform/pc/uart_device.h"

#include <time.h>

#include <algorithm>
#include <array>

#include "platform/lines/kernel_wait.h"

namespace pc {

using namespace uart;

namespace {

// A quick service pass looks at the connection at most once in this many
// calls and once in this much time.
constexpr int QUICK_PASS_INTERVAL = 8;
constexpr long long QUICK_LOOK_INTERVAL_NS = 200'000;
// Bytes written faster than the connection takes them wait here; beyond this
// a runaway writer loses them, as it would overwrite a real holding register.
constexpr std::size_t TRANSMIT_STAGING_LIMIT = 4096;
constexpr std::size_t SEND_CHUNK = 256;
// The most a catch-up takes from the connection, so a peer that never stops
// sending cannot hold the program there.
constexpr std::size_t CATCH_UP_LIMIT = 1 << 20;

constexpr std::array<std::size_t, 4> TRIGGER_LEVELS = {1, 4, 8, 14};

long long NowNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

uint16_t DivisorFor(long baud) {
    const long divisor = baud > 0 ? CLOCK_DIVIDEND / baud : 1;
    return static_cast<uint16_t>(std::clamp(divisor, 1L, 65535L));
}

uint8_t FormatBits(const UartLineState& state) {
    static constexpr std::array<uint8_t, 5> PARITY_BITS = {0x00, 0x08, 0x18, 0x28, 0x38};
    const int parity = std::clamp(state.parity, 0, 4);
    return static_cast<uint8_t>(PARITY_BITS[static_cast<std::size_t>(parity)] | ((state.dataBits - 5) & 3) |
                                (state.stopBits == 2 ? 0x04 : 0x00));
}

std::size_t TriggerIndex(int level) {
    for (std::size_t i = TRIGGER_LEVELS.size(); i-- > 0;)
        if (static_cast<std::size_t>(level) >= TRIGGER_LEVELS[i]) return i;
    return 0;
}

}  // namespace

UartDevice::UartDevice(UartType type, const UartLineState& initial, std::function<platform::LineBackend*()> line,
                       std::function<void(bool)> interruptOutput)
    : type_(type), lineProvider_(std::move(line)), interruptOutput_(std::move(interruptOutput)) {
    const uint16_t divisor = DivisorFor(initial.baud);
    divisorLow_ = static_cast<uint8_t>(divisor & 0xFF);
    divisorHigh_ = static_cast<uint8_t>(divisor >> 8);
    lineControl_ = FormatBits(initial);
    modemControl_ = static_cast<uint8_t>((initial.dtr ? MCR_DTR : 0) | (initial.rts ? MCR_RTS : 0));
    if (initial.fifoOn && type_ >= UartType::Uart16550) {
        fifoEnabled_ = true;
        triggerLevel_ = TRIGGER_LEVELS[TriggerIndex(initial.fifoTrigger)];
    }
}

// ---- Connection -------------------------------------------------------------------

platform::LineBackend* UartDevice::Line() {
    if (lineAsked_) return line_;
    lineAsked_ = true;
    line_ = lineProvider_ ? lineProvider_() : nullptr;
    if (line_ == nullptr) return nullptr;
    // The connection learns the state the host left on the line; the
    // modem status starts from its lines without change bits.
    toldDtr_ = (modemControl_ & MCR_DTR) != 0;
    toldRts_ = (modemControl_ & MCR_RTS) != 0;
    line_->SetDataTerminalReady(toldDtr_);
    line_->SetRequestToSend(toldRts_);
    TellFormatIfChanged();
    modemStatus_ = (modemControl_ & MCR_LOOP) ? LoopedModemInputs() : ConnectionModemInputs();
    return line_;
}

void UartDevice::Touch() {
    if (touched_) return;
    touched_ = true;
    Line();
}

uint8_t UartDevice::ConnectionModemInputs() const {
    if (line_ == nullptr) return 0;
    return static_cast<uint8_t>((line_->CarrierDetect() ? MSR_DCD : 0) | (line_->ClearToSend() ? MSR_CTS : 0) |
                                (line_->DataSetReady() ? MSR_DSR : 0) | (line_->RingIndicator() ? MSR_RI : 0));
}

// In loopback the chip wires RTS to CTS, DTR to DSR, OUT1 to RI and OUT2 to DCD.
uint8_t UartDevice::LoopedModemInputs() const {
    return static_cast<uint8_t>(((modemControl_ & MCR_RTS) ? MSR_CTS : 0) | ((modemControl_ & MCR_DTR) ? MSR_DSR : 0) |
                                ((modemControl_ & MCR_OUT1) ? MSR_RI : 0) | ((modemControl_ & MCR_OUT2) ? MSR_DCD : 0));
}

void UartDevice::SetModemInputs(uint8_t lines) {
    const uint8_t old = modemStatus_;
    const uint8_t changed = static_cast<uint8_t>((old ^ lines) & 0xF0);
    uint8_t deltas = static_cast<uint8_t>(old & MSR_DELTAS);
    if (changed & MSR_CTS) deltas |= MSR_DELTA_CTS;
    if (changed & MSR_DSR) deltas |= MSR_DELTA_DSR;
    if (changed & MSR_DCD) deltas |= MSR_DELTA_DCD;
    if ((old & MSR_RI) && !(lines & MSR_RI)) deltas |= MSR_TRAILING_RI;
    modemStatus_ = static_cast<uint8_t>((lines & 0xF0) | deltas);
}

void UartDevice::TellModemOutputs() {
    if (line_ == nullptr || (modemControl_ & MCR_LOOP)) return;
    const bool dtr = (modemControl_ & MCR_DTR) != 0;
    const bool rts = (modemControl_ & MCR_RTS) != 0;
    if (dtr != toldDtr_) {
        toldDtr_ = dtr;
        line_->SetDataTerminalReady(dtr);
    }
    if (rts != toldRts_) {
        toldRts_ = rts;
        line_->SetRequestToSend(rts);
    }
}

long UartDevice::ProgrammedBaud() const {
    const unsigned divisor = static_cast<unsigned>(divisorLow_) | (static_cast<unsigned>(divisorHigh_) << 8);
    return divisor == 0 ? CLOCK_DIVIDEND : CLOCK_DIVIDEND / static_cast<long>(divisor);
}

void UartDevice::TellFormatIfChanged() {
    if (line_ == nullptr) return;
    const long baud = ProgrammedBaud();
    const int dataBits = (lineControl_ & 0x03) + 5;
    const int stopBits = (lineControl_ & 0x04) ? 2 : 1;
    const int parity = (lineControl_ & 0x08) ? 1 + ((lineControl_ >> 4) & 0x03) : 0;
    if (baud == toldBaud_ && dataBits == toldDataBits_ && parity == toldParity_ && stopBits == toldStopBits_) return;
    toldBaud_ = baud;
    toldDataBits_ = dataBits;
    toldParity_ = parity;
    toldStopBits_ = stopBits;
    line_->SetLineFormat(baud, dataBits, parity, stopBits);
}

// ---- Receiver ------------------------------------------------------------------------

bool UartDevice::FifoWorking() const { return type_ == UartType::Uart16550A && fifoEnabled_; }

std::size_t UartDevice::ReceiveCapacity() const { return FifoWorking() ? FIFO_SIZE : 1; }

void UartDevice::LatchTopErrors() {
    if (!received_.empty()) latchedErrors_ |= received_.front().errors;
}

void UartDevice::ArriveByte(uint8_t value, uint8_t errors) {
    errors = static_cast<uint8_t>((errors | errorsForNextByte_) & LSR_ERRORS);
    errorsForNextByte_ = 0;
    receiveIdle_ = false;
    if (errors & LSR_OVERRUN) latchedErrors_ |= LSR_OVERRUN;
    errors &= static_cast<uint8_t>(~LSR_OVERRUN);
    if (received_.size() >= ReceiveCapacity()) {
        // Overrun: a FIFO keeps what it holds and loses the newcomer; a
        // single receive buffer is overwritten by it.
        latchedErrors_ |= LSR_OVERRUN;
        if (!FifoWorking()) {
            received_.back() = ReceivedByte{value, errors};
            LatchTopErrors();
        }
        return;
    }
    received_.push_back(ReceivedByte{value, errors});
    if (received_.size() == 1) LatchTopErrors();   // errors show when the byte reaches the top
}

void UartDevice::ClearReceiver() {
    received_.clear();
    receiveIdle_ = true;
}

std::size_t UartDevice::PullReceived() {
    if (line_ == nullptr || !(modemControl_ & MCR_RTS)) {
        receiveIdle_ = true;   // RTS down: the connection keeps its bytes
        return 0;
    }
    const std::size_t room = ReceiveCapacity() - std::min(ReceiveCapacity(), received_.size());
    if (room == 0) return 0;
    std::array<uint8_t, FIFO_SIZE> bytes{};
    const std::size_t count = std::min(line_->Receive(bytes.data(), room), room);
    for (std::size_t i = 0; i < count; ++i) ArriveByte(bytes[i], 0);
    if (count > 0) platform::NoteProgress();
    receiveIdle_ = count < room;
    return count;
}

uint8_t UartDevice::ReadReceiveBuffer() {
    if (received_.empty()) return lastReceived_;
    lastReceived_ = received_.front().value;
    received_.pop_front();
    LatchTopErrors();
    return lastReceived_;
}

// ---- Transmitter ---------------------------------------------------------------------

std::size_t UartDevice::PushTransmit() {
    if (transmitting_.empty()) return 0;
    std::size_t taken = 0;
    if (line_ == nullptr) {
        taken = transmitting_.size();   // nothing connected: the bits go nowhere
    } else {
        while (taken < transmitting_.size()) {
            const std::size_t offered = std::min(SEND_CHUNK, transmitting_.size() - taken);
            const std::size_t accepted = std::min(line_->Send(transmitting_.data() + taken, offered), offered);
            taken += accepted;
            if (accepted < offered) break;
        }
    }
    if (taken == 0) return 0;
    platform::NoteProgress();
    transmitting_.erase(transmitting_.begin(), transmitting_.begin() + static_cast<std::ptrdiff_t>(taken));
    if (transmitting_.empty()) transmitEmptyPending_ = true;
    return taken;
}

void UartDevice::WriteTransmitHolding(uint8_t value) {
    transmitEmptyPending_ = false;
    if (modemControl_ & MCR_LOOP) {
        ArriveByte(value, 0);
        transmitEmptyPending_ = true;
        return;
    }
    if (transmitting_.size() >= TRANSMIT_STAGING_LIMIT) return;
    // The byte leaves for the connection at the next service pass or status
    // read, as a real transmitter shifts it out after the write: a driver
    // writing a run of bytes gets ahead of its transmit-empty interrupt
    // instead of taking one interrupt per byte it queues.
    transmitting_.push_back(value);
}

// ---- Registers ------------------------------------------------------------------------

uint8_t UartDevice::InterruptIdentification() const {
    uint8_t fifoBits = 0;
    if (fifoEnabled_) fifoBits = type_ == UartType::Uart16550A ? IIR_FIFO_WORKING : IIR_FIFO_BROKEN;
    uint8_t source = IIR_NONE;
    if ((interruptEnable_ & IER_LINE_STATUS) && latchedErrors_ != 0) {
        source = IIR_LINE_STATUS;
    } else if ((interruptEnable_ & IER_RECEIVED_DATA) && !received_.empty() &&
               (!FifoWorking() || received_.size() >= triggerLevel_ || receiveIdle_)) {
        source = (FifoWorking() && received_.size() < triggerLevel_) ? IIR_CHARACTER_TIMEOUT : IIR_RECEIVED_DATA;
    } else if ((interruptEnable_ & IER_TRANSMIT_EMPTY) && transmitEmptyPending_) {
        source = IIR_TRANSMIT_EMPTY;
    } else if ((interruptEnable_ & IER_MODEM_STATUS) && (modemStatus_ & MSR_DELTAS)) {
        source = IIR_MODEM_STATUS;
    }
    return static_cast<uint8_t>(source | fifoBits);
}

uint8_t UartDevice::LineStatus() const {
    uint8_t status = latchedErrors_;
    if (!received_.empty()) status |= LSR_DATA_READY;
    if (transmitting_.empty()) status |= LSR_THR_EMPTY | LSR_TRANSMITTER_EMPTY;
    if (FifoWorking()) {
        const bool errorBehindTop =
            received_.size() > 1 && std::any_of(received_.begin() + 1, received_.end(),
                                                [](const ReceivedByte& b) { return b.errors != 0; });
        if (latchedErrors_ != 0 || errorBehindTop) status |= LSR_FIFO_ERROR;
    }
    return status;
}

uint8_t UartDevice::ReadInterruptId() {
    if (!transmitting_.empty() && !(modemControl_ & MCR_LOOP)) PushTransmit();   // as a line status read, also inside a handler
    const uint8_t id = InterruptIdentification();
    if ((id & 0x0F) == IIR_TRANSMIT_EMPTY) transmitEmptyPending_ = false;
    return id;
}

// Polling the line status is how a program waits for the transmitter or for
// a byte: the transmitter gets its chance to drain here (also inside a
// handler, where the connection is not otherwise serviced), and a poll that
// finds nothing new counts towards the platform's busy-poll throttle (which
// lets the connections move meanwhile). Every byte moved is progress.
uint8_t UartDevice::ReadLineStatus() {
    if (!transmitting_.empty() && !(modemControl_ & MCR_LOOP)) PushTransmit();
    const uint8_t status = LineStatus();
    latchedErrors_ = 0;
    if (status & (LSR_DATA_READY | LSR_ERRORS))
        platform::NoteProgress();
    else
        platform::NoteBusyPoll();
    return status;
}

uint8_t UartDevice::ReadModemStatus() {
    const uint8_t status = modemStatus_;
    modemStatus_ &= static_cast<uint8_t>(~MSR_DELTAS);
    return status;
}

void UartDevice::WriteInterruptEnable(uint8_t value) {
    const uint8_t old = interruptEnable_;
    interruptEnable_ = static_cast<uint8_t>(value & 0x0F);
    // Enabling the transmit-empty interrupt while the holding register is
    // empty raises it at once; disabling it forgets it.
    if (!(interruptEnable_ & IER_TRANSMIT_EMPTY))
        transmitEmptyPending_ = false;
    else if (!(old & IER_TRANSMIT_EMPTY) && transmitting_.empty())
        transmitEmptyPending_ = true;
}

void UartDevice::WriteFifoControl(uint8_t value) {
    if (type_ < UartType::Uart16550) return;
    const bool enable = (value & FCR_ENABLE) != 0;
    if (enable != fifoEnabled_) {
        // Switching the FIFO empties the receiver. Bytes still waiting for
        // the connection are kept: they count as already on the wire.
        fifoEnabled_ = enable;
        ClearReceiver();
    }
    if (!enable) return;   // the other bits take effect only with bit 0 set
    if (value & FCR_CLEAR_RECEIVE) ClearReceiver();
    if ((value & FCR_CLEAR_TRANSMIT) && !transmitting_.empty()) {
        transmitting_.clear();
        transmitEmptyPending_ = true;
    }
    triggerLevel_ = TRIGGER_LEVELS[(value & FCR_TRIGGER_MASK) >> 6];
}

void UartDevice::WriteLineControl(uint8_t value) {
    const uint8_t old = lineControl_;
    lineControl_ = value;
    if ((value & LCR_BREAK) && !(old & LCR_BREAK) && !(modemControl_ & MCR_LOOP) && line_ != nullptr)
        line_->SendBreak();
    if (!(value & LCR_DLAB)) TellFormatIfChanged();
}

void UartDevice::WriteModemControl(uint8_t value) {
    const uint8_t old = modemControl_;
    modemControl_ = static_cast<uint8_t>(value & 0x1F);
    if (modemControl_ & MCR_LOOP) {
        // The connection keeps the lines it had: loopback is an internal test
        // and must not hang up the caller.
        SetModemInputs(LoopedModemInputs());
        return;
    }
    if (old & MCR_LOOP) SetModemInputs(ConnectionModemInputs());
    TellModemOutputs();
}

uint8_t UartDevice::Read(uint16_t offset) {
    Touch();
    const bool dlab = (lineControl_ & LCR_DLAB) != 0;
    uint8_t value = 0xFF;
    switch (offset & 7) {
    case DATA: value = dlab ? divisorLow_ : ReadReceiveBuffer(); break;
    case INTERRUPT_ENABLE: value = dlab ? divisorHigh_ : interruptEnable_; break;
    case INTERRUPT_ID: value = ReadInterruptId(); break;
    case LINE_CONTROL: value = lineControl_; break;
    case MODEM_CONTROL: value = modemControl_; break;
    case LINE_STATUS: value = ReadLineStatus(); break;
    case MODEM_STATUS: value = ReadModemStatus(); break;
    case SCRATCH: value = type_ == UartType::Uart8250B ? 0xFF : scratch_; break;
    }
    UpdateInterruptOutput();
    return value;
}

void UartDevice::Write(uint16_t offset, uint8_t value) {
    Touch();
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
    UpdateInterruptOutput();
}

// ---- Service and interrupt output --------------------------------------------------------

// Asking the connection for new input or for its modem lines costs system
// calls, so a quick pass does that only now and then: at most once in
// QUICK_PASS_INTERVAL passes and once in QUICK_LOOK_INTERVAL_NS.
bool UartDevice::TimeForQuickLook() {
    if (++quietPasses_ < QUICK_PASS_INTERVAL) return false;
    quietPasses_ = 0;
    const long long now = NowNanoseconds();
    if (now - lastLookNs_ < QUICK_LOOK_INTERVAL_NS) return false;
    lastLookNs_ = now;
    return true;
}

// A quick pass moves what is already flowing (output waiting in the UART,
// input while the connection had more at the last pull) without asking the
// connection for anything new; a thorough pass, or a quick one whose time
// has come, looks at everything.
std::size_t UartDevice::Service(bool thorough) {
    if (!touched_) return 0;
    const bool look = thorough || TimeForQuickLook();
    if (!look && transmitting_.empty() && receiveIdle_) return 0;
    if (modemControl_ & MCR_LOOP) return 0;   // the connection is cut off while looping
    std::size_t moved = PushTransmit();
    if (look || !receiveIdle_) moved += PullReceived();
    if (look && line_ != nullptr) SetModemInputs(ConnectionModemInputs());
    UpdateInterruptOutput();
    return moved;
}

void UartDevice::CatchUp() {
    if (!touched_ || line_ == nullptr || (modemControl_ & MCR_LOOP)) return;
    PushTransmit();
    if (modemControl_ & MCR_RTS) {
        std::array<uint8_t, FIFO_SIZE> bytes{};
        for (std::size_t total = 0; total < CATCH_UP_LIMIT;) {
            const std::size_t count = std::min(line_->Receive(bytes.data(), bytes.size()), bytes.size());
            if (count == 0) break;
            for (std::size_t i = 0; i < count; ++i) ArriveByte(bytes[i], 0);
            total += count;
        }
    }
    SetModemInputs(ConnectionModemInputs());
    UpdateInterruptOutput();
}

void UartDevice::InjectErrorsOnNextByte(uint8_t lineStatusBits) {
    errorsForNextByte_ |= static_cast<uint8_t>(lineStatusBits & LSR_ERRORS);
}

void UartDevice::ForceReceive(uint8_t value) {
    ArriveByte(value, 0);
    UpdateInterruptOutput();
}

void UartDevice::UpdateInterruptOutput() {
    const bool pending = (InterruptIdentification() & IIR_NONE) == 0;
    const bool gated = (modemControl_ & MCR_OUT2) && !(modemControl_ & MCR_LOOP);
    const bool out = pending && gated;
    if (out == interruptOut_) return;
    interruptOut_ = out;
    if (interruptOutput_) interruptOutput_(out);
}

}  // namespace pc
