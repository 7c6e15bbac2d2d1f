#include "platform/pc/uart_device.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cstring>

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
// Shifted bytes are handed to the connection at the latest when this many
// have gathered.
constexpr std::size_t HAND_OVER_RUN = 4096;
// A run that ends while the program goes on sending waits in the
// connection's queue for at most this long, so steady output leaves in a few
// large writes (the queue also writes itself out when half full). A run that
// ends when the program waits, changes the line or lets go of it is pushed
// at once.
constexpr long long DEFERRED_PUSH_NS = 500'000;
// Line status reads in a row that find nothing new before the UART hands
// over its run and counts them towards the platform's busy-poll throttle: a
// handler polls once or twice per byte it sends, a waiting program many
// times.
constexpr int EMPTY_POLLS_BEFORE_IDLE = 4;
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
        triggerLevel_ = TRIGGER_LEVELS[TriggerIndex(initial.fifoTrigger)];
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

void UartDevice::LatchTopErrors() {
    if (receivedCount_ > 0) latchedErrors_ |= received_[receivedHead_].errors;
}

void UartDevice::ArriveByte(uint8_t value, uint8_t errors) {
    errors = static_cast<uint8_t>((errors | errorsForNextByte_) & LSR_ERRORS);
    errorsForNextByte_ = 0;
    receiveIdle_ = false;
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

// ---- Transmitter ---------------------------------------------------------------------

void UartDevice::TransmitStage::EraseFront(std::size_t count) {
    static_assert(CAPACITY >= TRANSMIT_STAGING_LIMIT);
    std::memmove(bytes_.data(), bytes_.data() + count, size_ - count);
    size_ -= count;
}

// Moves what the transmitter holds out of the UART, as far as the
// connection has promised to take it. When it promises nothing, the bytes
// are offered to it directly, so a paced line learns that output waits.
inline std::size_t UartDevice::ShiftOut() {
    const std::size_t waiting = transmitting_.size() - shifted_;
    if (waiting == 0) return 0;
    if (PromisedRoomFor(waiting)) {   // the common case
        ShiftPromised(waiting);
        return waiting;
    }
    return ShiftOutAsPromised(waiting);
}

// The common case of shifting out: the connection promised room for all
// `waiting` bytes, and the run stays short of its hand-over size.
inline bool UartDevice::PromisedRoomFor(std::size_t waiting) const {
    return allowance_ >= waiting && shifted_ + waiting < HAND_OVER_RUN;
}

inline void UartDevice::ShiftPromised(std::size_t waiting) {
    shifted_ += waiting;
    allowance_ -= waiting;
    transmitEmptyPending_ = true;
}

std::size_t UartDevice::ShiftOutAsPromised(std::size_t waiting) {
    if (allowance_ < waiting) {
        HandOver(false);
        allowance_ = line_ != nullptr ? line_->SendAllowance() : TRANSMIT_STAGING_LIMIT;
    }
    std::size_t moved = std::min(waiting, allowance_);
    if (moved > 0) {
        shifted_ += moved;
        allowance_ -= moved;
        if (shifted_ >= HAND_OVER_RUN) HandOver(false);
    } else {
        const std::size_t accepted = std::min(line_->Send(transmitting_.data(), waiting), waiting);
        transmitting_.EraseFront(accepted);
        if (accepted > 0) platform::NoteProgress();
        moved = accepted;
    }
    if (moved > 0 && !TransmitterHolds()) transmitEmptyPending_ = true;
    return moved;
}

// Gives the connection the shifted run. A connection that takes less than
// it promised leaves the rest in the transmitter, to be shifted again. A run
// that ends here (not one cut because it is long or the promise ran out)
// is pushed on at once, as the transmitter's bytes went straight out.
std::size_t UartDevice::HandOver(bool runEnds) {
    if (shifted_ == 0) {
        if (runEnds && RunPushDeferred()) PushNow();
        return 0;
    }
    const std::size_t run = shifted_;
    const std::size_t accepted = line_ != nullptr ? std::min(line_->Send(transmitting_.data(), run), run) : run;
    if (runEnds) PushNow();
    transmitting_.EraseFront(accepted);
    shifted_ = 0;
    if (accepted > 0) platform::NoteProgress();
    if (accepted < run) {
        allowance_ = 0;
        transmitEmptyPending_ = false;   // the transmitter holds bytes again
        Refresh();
    }
    return accepted;
}

void UartDevice::PushNow() {
    const bool deferred = RunPushDeferred();
    pushDeferredSinceNs_ = -1;
    emptyTransmitterBits_ = LSR_THR_EMPTY | LSR_TRANSMITTER_EMPTY;
    if (line_ != nullptr) line_->Push();
    if (deferred) Refresh();   // the transmitter is empty now, unless it holds new bytes
}

bool UartDevice::PushDeferredRun() {
    if (!RunPushDeferred()) return false;
    PushNow();
    return true;
}

// The handler is done: its run goes to the connection, and is pushed on now
// only if the last run left waiting has waited long enough.
void UartDevice::HandOverSoftly() {
    HandOver(false);
    PushIfDue();
}

// The run waiting in the connection's queue counts as still in the
// transmitter: the line status shows it not empty (TEMT clear) until the run
// is pushed, so a program that waits for its output to leave (polling the
// line status) has it pushed on.
void UartDevice::PushIfDue() {
    const long long now = clock_();
    if (!RunPushDeferred()) {
        pushDeferredSinceNs_ = now;
        emptyTransmitterBits_ = LSR_THR_EMPTY;
        lineStatus_ &= static_cast<uint8_t>(~LSR_TRANSMITTER_EMPTY);
    } else if (now - pushDeferredSinceNs_ >= DEFERRED_PUSH_NS) {
        PushNow();
    }
}

// The run, and what the transmitter had started on, before DTR falls or the
// UART goes: those bytes left the driver before the line ended.
void UartDevice::HandOverEverything() {
    HandOver();
    if (transmitting_.empty()) return;
    if (line_ != nullptr && !(modemControl_ & MCR_LOOP)) line_->SendFinal(transmitting_.data(), transmitting_.size());
    transmitting_.clear();
    allowance_ = 0;
    transmitEmptyPending_ = true;
}

void UartDevice::WriteTransmitHolding(uint8_t value) {
    const bool wasTransmitEmpty = transmitEmptyPending_;
    transmitEmptyPending_ = false;
    if (modemControl_ & MCR_LOOP) {
        ArriveByte(value, 0);
        transmitEmptyPending_ = true;
        Refresh();
        return;
    }
    if (transmitting_.size() >= TRANSMIT_STAGING_LIMIT) {
        Refresh();
        return;
    }
    // The byte leaves the transmitter at the next service pass or status
    // read, as a real transmitter shifts it out after the write: a driver
    // writing a run of bytes gets ahead of its transmit-empty interrupt
    // instead of taking one interrupt per byte it queues.
    StageByte(value);
    // Without a transmit-empty interrupt to take back, only the transmitter
    // bits changed and the interrupt state stays.
    if (wasTransmitEmpty) Refresh();
}

// A written byte waits in the transmitter; the holding register and the
// transmitter are no longer empty.
inline void UartDevice::StageByte(uint8_t value) {
    transmitting_.push_back(value);
    emptyPolls_ = 0;
    lineStatus_ &= static_cast<uint8_t>(~(LSR_THR_EMPTY | LSR_TRANSMITTER_EMPTY));
}

// ---- Registers ------------------------------------------------------------------------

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

// The pending sources by their enable bits (received data 1, transmit
// empty 2, line status 4, modem status 8), whether enabled or not.
inline uint8_t UartDevice::PendingSources() const {
    return static_cast<uint8_t>((receiveSignal_ != 0 ? IER_RECEIVED_DATA : 0) |
                                (transmitEmptyPending_ ? IER_TRANSMIT_EMPTY : 0) |
                                (latchedErrors_ != 0 ? IER_LINE_STATUS : 0) |
                                ((modemStatus_ & MSR_DELTAS) != 0 ? IER_MODEM_STATUS : 0));
}

// The identification of the enabled pending sources, highest priority first:
// line status, received data, transmit empty, modem status.
inline uint8_t UartDevice::InterruptIdentification() const {
    static constexpr std::array<uint8_t, 16> BY_SOURCES = [] {
        std::array<uint8_t, 16> table{};
        for (std::size_t sources = 0; sources < table.size(); ++sources)
            table[sources] = (sources & IER_LINE_STATUS)      ? IIR_LINE_STATUS
                             : (sources & IER_RECEIVED_DATA)  ? IIR_RECEIVED_DATA
                             : (sources & IER_TRANSMIT_EMPTY) ? IIR_TRANSMIT_EMPTY
                             : (sources & IER_MODEM_STATUS)   ? IIR_MODEM_STATUS
                                                              : IIR_NONE;
        return table;
    }();
    const uint8_t source = BY_SOURCES[PendingSources() & interruptEnable_];
    return static_cast<uint8_t>((source == IIR_RECEIVED_DATA ? receiveSignal_ : source) | fifoBits_);
}

inline uint8_t UartDevice::LineStatus() const {
    uint8_t status = latchedErrors_;
    if (receivedCount_ > 0) status |= LSR_DATA_READY;
    if (!TransmitterHolds()) status |= EmptyTransmitterBits();
    if (fifoWorking_ && (latchedErrors_ != 0 || receivedWithErrors_ != 0)) [[unlikely]] {
        const bool topHasErrors = receivedCount_ > 0 && received_[receivedHead_].errors != 0;
        if (latchedErrors_ != 0 || receivedWithErrors_ > (topHasErrors ? 1u : 0u)) status |= LSR_FIFO_ERROR;
    }
    return status;
}

// Called after every change of what the two status registers and the
// interrupt output depend on.
inline void UartDevice::Refresh() {
    interruptId_ = InterruptIdentification();
    lineStatus_ = LineStatus();
    UpdateQuickTransmitId();
    const bool pending = (interruptId_ & IIR_NONE) == 0;
    const bool gated = (modemControl_ & (MCR_OUT2 | MCR_LOOP)) == MCR_OUT2;
    const bool out = pending && gated;
    if (out == interruptOut_) [[likely]]
        return;
    interruptOut_ = out;
    if (interruptOutput_) interruptOutput_(out);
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

// The byte that left was the transmit-empty interrupt's cause, the highest
// pending source, and this read takes the interrupt: afterwards only the
// transmitter bits differ from before (lineStatus_ is current but for them).
inline uint8_t UartDevice::TakeTransmitEmpty() {
    transmitEmptyPending_ = false;
    if (!TransmitterHolds()) lineStatus_ |= EmptyTransmitterBits();
    return static_cast<uint8_t>(IIR_TRANSMIT_EMPTY | fifoBits_);
}

// One more poll that found nothing new, while there are too few in a row to
// mean the program waits; false once there are enough.
inline bool UartDevice::NoteEmptyPollQuickly() {
    if (emptyPolls_ >= EMPTY_POLLS_BEFORE_IDLE) return false;
    ++emptyPolls_;
    return true;
}

[[gnu::noinline]] void UartDevice::NotePoll(bool progress) {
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
        triggerLevel_ = TRIGGER_LEVELS[(value & FCR_TRIGGER_MASK) >> 6];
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
    const std::size_t waiting = transmitting_.size() - shifted_;
    if (quickTransmitId_ && waiting > 0 && PromisedRoomFor(waiting)) [[likely]] {
        ShiftPromised(waiting);
        emptyPolls_ = 0;
        return TakeTransmitEmpty();
    }
    return ReadFully(INTERRUPT_ID);
}

// Whether the send loop's identification read can take its short road as
// far as the registers go: nothing above transmit empty is pending, its
// interrupt is enabled, and the UART is not looped back.
inline void UartDevice::UpdateQuickTransmitId() {
    quickTransmitId_ = quickRegisters_ && !(modemControl_ & MCR_LOOP) && (interruptEnable_ & IER_TRANSMIT_EMPTY) &&
                       (interruptId_ & 0x0E) == 0;   // nothing pending, or only the modem status
}

inline uint8_t UartDevice::ReadDataQuickly() { return quickRegisters_ ? ReadReceiveBuffer() : ReadFully(DATA); }

// The send loop's write: no transmit-empty interrupt to take back, so only
// the transmitter bits change (see WriteTransmitHolding).
inline void UartDevice::WriteDataQuickly(uint8_t value) {
    if (quickRegisters_ && !transmitEmptyPending_ && !(modemControl_ & MCR_LOOP) &&
        transmitting_.size() < TRANSMIT_STAGING_LIMIT) [[likely]] {
        StageByte(value);
        return;
    }
    WriteFully(DATA, value);
}

// A driver rewrites its enables for every byte it sends.
inline void UartDevice::WriteInterruptEnableQuickly(uint8_t value) {
    if (quickRegisters_ && (value & 0x0F) == interruptEnable_) [[likely]]
        return;
    WriteFully(INTERRUPT_ENABLE, value);
}

// The addresses without a handler of their own.
uint8_t UartDevice::ReadPort(uint16_t address) { return Read(static_cast<uint16_t>(address - baseAddress_)); }

void UartDevice::WritePort(uint16_t address, uint8_t value) {
    Write(static_cast<uint16_t>(address - baseAddress_), value);
}

template <uint16_t OFFSET>
uint8_t UartDevice::Register<OFFSET>::ReadPort(uint16_t) {
    if constexpr (OFFSET == DATA)
        return uart.ReadDataQuickly();
    else if constexpr (OFFSET == INTERRUPT_ID)
        return uart.ReadInterruptIdQuickly();
    else if constexpr (OFFSET == LINE_STATUS)
        return uart.ReadLineStatusQuickly();
    else
        return uart.Read(OFFSET);
}

template <uint16_t OFFSET>
void UartDevice::Register<OFFSET>::WritePort(uint16_t, uint8_t value) {
    if constexpr (OFFSET == DATA)
        uart.WriteDataQuickly(value);
    else if constexpr (OFFSET == INTERRUPT_ENABLE)
        uart.WriteInterruptEnableQuickly(value);
    else
        uart.Write(OFFSET, value);
}

template struct UartDevice::Register<DATA>;
template struct UartDevice::Register<INTERRUPT_ENABLE>;
template struct UartDevice::Register<INTERRUPT_ID>;
template struct UartDevice::Register<LINE_STATUS>;

board::PortHandler& UartDevice::HandlerAt(uint16_t offset) {
    if (quickHandlers_) {
        switch (offset) {
        case DATA: return dataRegister_;
        case INTERRUPT_ENABLE: return interruptEnableRegister_;
        case INTERRUPT_ID: return interruptIdRegister_;
        case LINE_STATUS: return lineStatusRegister_;
        default: break;
        }
    }
    return *this;
}

void UartDevice::MapOnBoard() {
    board::MapPorts(baseAddress_, REGISTER_COUNT, *this);
    for (uint16_t offset = 0; offset < REGISTER_COUNT; ++offset) {
        board::PortHandler& handler = HandlerAt(offset);
        if (&handler != this) board::MapPortHandler(static_cast<uint16_t>(baseAddress_ + offset), *this, handler);
    }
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
