// The emulated UART as a whole: its set-up, the connection and modem lines,
// the receiver, and the service passes and catch-up that move bytes between
// the chip and its connection.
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
// The most a catch-up takes from the connection, so a peer that never stops
// sending cannot hold the program there.
constexpr std::size_t CATCH_UP_LIMIT = 1 << 20;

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
    const int parity = std::clamp(state.parity, 0, 4);
    return static_cast<uint8_t>(LCR_PARITY_BITS[static_cast<std::size_t>(parity)] |
                                ((state.dataBits - 5) & LCR_WORD_LENGTH) |
                                (state.stopBits == 2 ? LCR_TWO_STOP_BITS : 0x00));
}

std::size_t TriggerIndex(int level) {
    for (std::size_t i = FIFO_TRIGGER_LEVELS.size(); i-- > 0;)
        if (static_cast<std::size_t>(level) >= FIFO_TRIGGER_LEVELS[i]) return i;
    return 0;
}

}  // namespace

UartDevice::UartDevice(UartType type, const UartLineState& initial, std::function<platform::LineBackend*()> line,
                       std::function<void(bool)> interruptOutput, uint16_t baseAddress)
    : type_(type),
      baseAddress_(baseAddress),
      lineProvider_(std::move(line)),
      interruptOutput_(std::move(interruptOutput)),
      clock_(NowNanoseconds) {
    const uint16_t divisor = DivisorFor(initial.baud);
    divisorLow_ = static_cast<uint8_t>(divisor & 0xFF);
    divisorHigh_ = static_cast<uint8_t>(divisor >> 8);
    lineControl_ = FormatBits(initial);
    modemControl_ = static_cast<uint8_t>((initial.dtr ? MCR_DTR : 0) | (initial.rts ? MCR_RTS : 0));
    if (initial.fifoOn && type_ >= UartType::Uart16550) {
        fifoEnabled_ = true;
        triggerLevel_ = FIFO_TRIGGER_LEVELS[TriggerIndex(initial.fifoTrigger)];
    }
    fifoWorking_ = type_ == UartType::Uart16550A && fifoEnabled_;
    fifoBits_ = FifoBits();
    Refresh();
}

UartDevice::~UartDevice() { HandOverEverything(); }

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
    line_->AwaitCaller();
    TellFormatIfChanged();
    modemStatus_ = (modemControl_ & MCR_LOOP) ? LoopedModemInputs() : ConnectionModemInputs();
    Refresh();
    return line_;
}

[[gnu::noinline]] void UartDevice::Touch() {
    if (touched_) return;
    touched_ = true;
    quickRegisters_ = !(lineControl_ & LCR_DLAB);
    UpdateQuickTransmitId();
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
    const int dataBits = (lineControl_ & LCR_WORD_LENGTH) + 5;
    const int stopBits = (lineControl_ & LCR_TWO_STOP_BITS) ? 2 : 1;
    const int parity = (lineControl_ & LCR_PARITY_ENABLE) ? 1 + ((lineControl_ >> 4) & 0x03) : 0;
    if (baud == toldBaud_ && dataBits == toldDataBits_ && parity == toldParity_ && stopBits == toldStopBits_) return;
    toldBaud_ = baud;
    toldDataBits_ = dataBits;
    toldParity_ = parity;
    toldStopBits_ = stopBits;
    line_->SetLineFormat(baud, dataBits, parity, stopBits);
}

// ---- Receiver ------------------------------------------------------------------------

void UartDevice::LatchTopErrors() {
    EndSteadySend();
    if (receivedCount_ > 0) latchedErrors_ |= received_[receivedHead_].errors;
}

void UartDevice::ArriveByte(uint8_t value, uint8_t errors) {
    errors = static_cast<uint8_t>((errors | errorsForNextByte_) & LSR_ERRORS);
    errorsForNextByte_ = 0;
    receiveIdle_ = false;
    EndSteadySend();
    if (errors & LSR_OVERRUN) latchedErrors_ |= LSR_OVERRUN;
    errors &= static_cast<uint8_t>(~LSR_OVERRUN);
    if (receivedCount_ >= ReceiveCapacity()) {
        // Overrun: a FIFO keeps what it holds and loses the newcomer; a
        // single receive buffer is overwritten by it.
        latchedErrors_ |= LSR_OVERRUN;
        if (!FifoWorking()) {
            ReceivedByte& last = received_[(receivedHead_ + receivedCount_ - 1) % FIFO_SIZE];
            receivedWithErrors_ -= last.errors != 0 ? 1 : 0;
            last = ReceivedByte{value, errors};
            receivedWithErrors_ += errors != 0 ? 1 : 0;
            LatchTopErrors();
        }
        UpdateReceiveSignal();
        return;
    }
    received_[(receivedHead_ + receivedCount_) % FIFO_SIZE] = ReceivedByte{value, errors};
    ++receivedCount_;
    receivedWithErrors_ += errors != 0 ? 1 : 0;
    if (receivedCount_ == 1) LatchTopErrors();   // errors show when the byte reaches the top
    UpdateReceiveSignal();
}

void UartDevice::ClearReceiver() {
    receivedHead_ = receivedCount_ = receivedWithErrors_ = 0;
    receiveIdle_ = true;
    UpdateReceiveSignal();
}

std::size_t UartDevice::PullReceived() {
    if (line_ == nullptr || !(modemControl_ & MCR_RTS)) {
        receiveIdle_ = true;   // RTS down: the connection keeps its bytes
        UpdateReceiveSignal();
        return 0;
    }
    const std::size_t room = ReceiveCapacity() - std::min(ReceiveCapacity(), receivedCount_);
    if (room == 0) return 0;
    std::array<uint8_t, FIFO_SIZE> bytes{};
    const std::size_t count = std::min(line_->Receive(bytes.data(), room), room);
    for (std::size_t i = 0; i < count; ++i) ArriveByte(bytes[i], 0);
    if (count > 0) platform::NoteProgress();
    receiveIdle_ = count < room;
    UpdateReceiveSignal();
    return count;
}

uint8_t UartDevice::ReadReceiveBuffer() {
    if (receivedCount_ == 0) return lastReceived_;
    const ReceivedByte top = received_[receivedHead_];
    lastReceived_ = top.value;
    receivedHead_ = (receivedHead_ + 1) % FIFO_SIZE;
    --receivedCount_;
    emptyPolls_ = 0;
    EndSteadySend();
    if (receivedWithErrors_ == 0) {
        // No byte in the FIFO carries errors, so none are latched now: while
        // the received-data source stays as it was, only data ready can change.
        const uint8_t before = receiveSignal_;
        UpdateReceiveSignal();
        if (receiveSignal_ == before) {
            if (receivedCount_ == 0) lineStatus_ &= static_cast<uint8_t>(~LSR_DATA_READY);
            return lastReceived_;
        }
    } else {
        receivedWithErrors_ -= top.errors != 0 ? 1 : 0;
        LatchTopErrors();
        UpdateReceiveSignal();
    }
    Refresh();
    return lastReceived_;
}

// ---- Service ------------------------------------------------------------------------------

// Asking the connection for new input or for its modem lines costs system
// calls, so a quick pass does that only now and then: at most once in
// QUICK_PASS_INTERVAL passes and once in QUICK_LOOK_INTERVAL_NS.
bool UartDevice::TimeForQuickLook() {
    if (++quietPasses_ < QUICK_PASS_INTERVAL) return false;
    quietPasses_ = 0;
    const long long now = clock_();
    if (now - lastLookNs_ < QUICK_LOOK_INTERVAL_NS) return false;
    lastLookNs_ = now;
    return true;
}

// A quick pass moves what is already flowing (the run and what the
// transmitter holds, input while the connection had more at the last pull)
// without asking the connection for anything new; a thorough pass, or a
// quick one whose time has come, looks at everything.
std::size_t UartDevice::Service(bool thorough) {
    if (!touched_) return 0;
    if (RunPushDeferred()) PushIfDue();
    const bool look = thorough || TimeForQuickLook();
    if (!look && transmitting_.empty() && receiveIdle_) return 0;
    if (modemControl_ & MCR_LOOP) return 0;   // the connection is cut off while looping
    const std::size_t holding = transmitting_.size();
    HandOver(!RunPushDeferred());   // a run waiting to be pushed keeps its deadline
    std::size_t moved = holding - transmitting_.size();   // what the connection took
    if (TransmitterHolds()) {
        ShiftOut();
        Refresh();
        // A byte that raises the transmit-empty interrupt starts a run: the
        // handler that takes the interrupt adds its bytes and pushes the
        // whole run on when it is done, in one write to the connection.
        const std::size_t before = transmitting_.size();
        HandOver(!interruptOut_);
        moved += before - transmitting_.size();
    }
    if (look || !receiveIdle_) moved += PullReceived();
    if (look && line_ != nullptr) SetModemInputs(ConnectionModemInputs());
    Refresh();
    return moved;
}

void UartDevice::CatchUp() {
    if (!touched_ || line_ == nullptr || (modemControl_ & MCR_LOOP)) return;
    HandOver();
    if (TransmitterHolds()) {
        ShiftOut();
        HandOver();
    }
    if (modemControl_ & MCR_RTS) {
        // The connection reads its descriptor in its service; what it has
        // taken in is handed out by Receive.
        std::array<uint8_t, FIFO_SIZE> bytes{};
        for (std::size_t total = 0; total < CATCH_UP_LIMIT;) {
            std::size_t count = std::min(line_->Receive(bytes.data(), bytes.size()), bytes.size());
            if (count == 0) {
                line_->Service();
                count = std::min(line_->Receive(bytes.data(), bytes.size()), bytes.size());
                if (count == 0) break;
            }
            for (std::size_t i = 0; i < count; ++i) ArriveByte(bytes[i], 0);
            total += count;
        }
    }
    SetModemInputs(ConnectionModemInputs());
    Refresh();
}

void UartDevice::InjectErrorsOnNextByte(uint8_t lineStatusBits) {
    errorsForNextByte_ |= static_cast<uint8_t>(lineStatusBits & LSR_ERRORS);
}

void UartDevice::ForceReceive(uint8_t value) {
    ArriveByte(value, 0);
    Refresh();
}

}  // namespace pc
