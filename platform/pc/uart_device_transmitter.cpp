// The emulated UART's transmitter: written bytes staged, shifted out as far
// as the connection promised, and handed over in runs whose push may wait
// while the program goes on sending.
#include <algorithm>
#include <cstring>

#include "platform/lines/kernel_wait.h"
#include "platform/pc/uart_device.h"

namespace pc {

using namespace uart;

namespace {

// A run that ends while the program goes on sending waits in the
// connection's queue for at most this long, so steady output leaves in a few
// large writes (the queue also writes itself out when half full). A run that
// ends when the program waits, changes the line or lets go of it is pushed
// at once.
constexpr long long DEFERRED_PUSH_NS = 500'000;

}  // namespace

void UartDevice::TransmitStage::EraseFront(std::size_t count) {
    static_assert(CAPACITY >= TRANSMIT_STAGING_LIMIT);
    std::memmove(bytes_.data(), bytes_.data() + count, size_ - count);
    size_ -= count;
}


std::size_t UartDevice::ShiftOutAsPromised(std::size_t waiting) {
    EndSteadySend();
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
    EndSteadySend();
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
    EndSteadySend();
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

}  // namespace pc
