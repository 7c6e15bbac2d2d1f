// One emulated 8250-family UART: its eight registers as the serial driver
// sees them at offsets 0..7 from the base address, and the traffic between
// them and the real connection (a platform::LineBackend) behind the port.
//
// Four chips are modelled, as a type probe tells them apart:
//   1 "8250B"        no scratch register (offset 7 reads FFh, writes vanish)
//   2 "8250A/16450"  scratch register, no FIFO (FIFO control writes ignored)
//   3 "16550"        FIFO control accepted, but the FIFO is unusable: with it
//                    enabled IIR bits 7..6 read 10b and data still moves one
//                    byte at a time through the receive buffer
//   4 "16550A"       working 16-byte receive and transmit FIFOs; IIR bits
//                    7..6 read 11b while enabled; receive trigger at 1, 4, 8
//                    or 14 bytes; character time-out when fewer are waiting
//
// The device never blocks. A byte written to the transmit holding register
// stays in the transmitter (THRE and TEMT clear) until the next service pass
// or line status or interrupt identification read, as a real transmitter
// shifts it out after the write; it is shifted out only as far as the
// connection has promised to take bytes (LineBackend::SendAllowance), so on
// a paced or full line it waits in the UART. Shifted bytes are collected
// and handed to the connection in runs: when the handler that wrote them
// reads "nothing pending", at every service pass, before DTR, the format or
// a break changes, when the run is full, and when the UART goes. The run a
// handler ends may wait in the connection's queue while the program goes on
// sending, at most half a millisecond (or until the queue is half full), so
// steady output leaves in large writes; a program that waits, polls idly or
// changes the line has it pushed on at once. Whatever
// the transmitter still holds when DTR falls or the UART goes is handed over
// at once (SendFinal): it was on its way before the line ended. Bytes are
// taken from the connection only when the UART has room for them and RTS is
// up, so a busy receiver leaves the rest with the backend instead of losing
// it. Overruns, parity, framing and break conditions happen only when a test
// injects them.
//
// The interrupt identification and line status are kept ready (Refresh) as
// the state behind them changes, so a register read costs a few
// instructions; the interrupt output follows them.
//
// The interrupt output (INTRPT) reaches the controller only through the PC's
// gate on OUT2 (modem control bit 3), and never in loopback mode.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/lines/line_backend.h"
#include "platform/pc/board.h"
#include "platform/pc/uart_registers.h"

namespace pc {

enum class UartType : uint8_t { Uart8250B = 1, Uart16450 = 2, Uart16550 = 3, Uart16550A = 4 };

// The line as the host left it when the program starts.
struct UartLineState {
    long baud = 38400;
    int dataBits = 8;
    int parity = 0;        // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int stopBits = 1;
    bool fifoOn = false;   // 16550/16550A only
    int fifoTrigger = 14;  // 1, 4, 8 or 14
    bool dtr = true;
    bool rts = true;
};

// On the board it answers at `baseAddress` to `baseAddress` + 7.
class UartDevice : public board::PortDevice {
public:
    // `line` is asked for the connection the first time it is needed and may
    // answer nullptr (nothing connected: no modem lines, output discarded).
    // `interruptOutput` is told every change of the gated interrupt output.
    UartDevice(UartType type, const UartLineState& initial, std::function<platform::LineBackend*()> line,
               std::function<void(bool)> interruptOutput, uint16_t baseAddress = 0);
    // Hands the connection what the transmitter still holds.
    ~UartDevice() override;
    UartDevice(const UartDevice&) = delete;
    UartDevice& operator=(const UartDevice&) = delete;

    uint8_t Read(uint16_t offset);
    void Write(uint16_t offset, uint8_t value);
    uint8_t ReadPort(uint16_t address) override;
    void WritePort(uint16_t address, uint8_t value) override;
    // Maps the UART at its eight addresses, the four registers a driver
    // touches for every byte with handlers of their own (unless the quick
    // handlers are off).
    void MapOnBoard();
    // What answers at `offset`: the register's quick handler, or the full
    // register logic for the other registers and while the quick handlers
    // are off. Both answer every access alike; the quick ones only take a
    // shorter road through the common cases.
    board::PortEntry EntryAt(uint16_t offset);
    // On by default; set before MapOnBoard. Off, every access takes the full
    // register logic (the reference the quick handlers are compared with).
    void UseQuickHandlers(bool on) { quickHandlers_ = on; }
    // The UART whose quick handlers answer at all eight addresses from
    // `base`, or nullptr; asked only while the port map cannot change
    // (pc::PortsAreQuiet), for QuietUartRegisters.
    static UartDevice* QuicklyMappedAt(uint16_t base);

    // Moves bytes and modem lines between the UART and its connection. A
    // `thorough` pass always looks at the connection; a quick pass (the bus
    // makes one every few port accesses outside a handler) keeps flowing
    // bytes moving and looks at the connection only every few calls and at
    // most every 200 us, so polling a register costs little. Returns the
    // bytes moved.
    std::size_t Service(bool thorough) override;
    // After the program was stopped for a while (pc::CatchUpDevices): the
    // transmitter empties onto the connection, the modem lines are read, and
    // everything the connection received meanwhile arrives as it would have
    // with nobody reading: the receiver keeps what it had room for, the rest
    // is lost to an overrun. With RTS down the connection keeps its bytes,
    // as it does while the program runs.
    void CatchUp() override;
    // Pushes on the run a handler left waiting in the connection's queue
    // (before the program stops for a wait or a child program).
    // True when there was one.
    bool PushDeferredRun();
    // Whether the program has touched the registers yet; an untouched UART
    // leaves its connection alone.
    bool Touched() const { return touched_; }

    // Test hooks. The next byte that arrives carries these line status error
    // bits (overrun, parity, framing, break); a forced byte arrives even when
    // the receiver is full, which overruns it as the chip would.
    void InjectErrorsOnNextByte(uint8_t lineStatusBits);
    void ForceReceive(uint8_t value);

    long ProgrammedBaud() const;

    // The monotonic clock (nanoseconds) the UART times its deferred pushes
    // and quick looks with; a test gives one it steps itself.
    using Clock = long long (*)();
    void UseClock(Clock clock) { clock_ = clock; }

private:
    static UartDevice* FindQuicklyMapped(uint16_t base);
    // Bytes written faster than the connection takes them wait here; beyond
    // this a runaway writer loses them, as it would overwrite a real holding
    // register.
    static constexpr std::size_t TRANSMIT_STAGING_LIMIT = 4096;
    // Shifted bytes are handed to the connection at the latest when this many
    // have gathered.
    static constexpr std::size_t HAND_OVER_RUN = 4096;
    // Line status reads in a row that find nothing new before the UART hands
    // over its run and counts them towards the platform's busy-poll throttle:
    // a handler polls once or twice per byte it sends, a waiting program many
    // times.
    static constexpr int EMPTY_POLLS_BEFORE_IDLE = 4;
    // A run never outgrows the stage, so an empty transmitter has room.
    static_assert(HAND_OVER_RUN <= TRANSMIT_STAGING_LIMIT);

    // What the bus calls for one register (data, interrupt enable,
    // interrupt identification, line status): straight to its short path,
    // with the UART as the entry's context.
    template <uint16_t OFFSET>
    static uint8_t ReadRegisterQuickly(void* context, uint16_t address);
    template <uint16_t OFFSET>
    static void WriteRegisterQuickly(void* context, uint16_t address, uint8_t value);
    template <uint16_t OFFSET>
    board::PortEntry QuickEntry();
    void UpdateQuickTransmitId();
    // Shared by the quick handlers and the full register logic.
    bool PromisedRoomFor(std::size_t waiting) const;
    void ShiftPromised(std::size_t waiting);
    uint8_t TakeTransmitEmpty();
    void StageByte(uint8_t value);
    bool NoteEmptyPollQuickly();
    void EnterSteadySend();
    void EndSteadySend();
    uint8_t ReadFully(uint16_t offset);
    void WriteFully(uint16_t offset, uint8_t value);
    uint8_t NotePolled(uint8_t status);
    // The steady send state's answers (see EnterSteadySend), shared by the
    // quick handlers and QuietUartRegisters; false when the state does not
    // hold and the quick handler must decide.
    bool SteadyLineStatus(uint8_t& status);
    bool SteadyInterruptId(uint8_t& identification);
    bool SteadyWrite(uint8_t value);
    bool EnablesUnchanged(uint8_t value) const;
    friend class QuietUartRegisters;
    uint8_t ReadLineStatusQuickly();
    uint8_t ReadInterruptIdQuickly();
    uint8_t ReadDataQuickly();
    void WriteDataQuickly(uint8_t value);
    void WriteInterruptEnableQuickly(uint8_t value);

    struct ReceivedByte {
        uint8_t value;
        uint8_t errors;
    };

    bool FifoWorking() const { return fifoWorking_; }   // a 16550A with its FIFO enabled
    std::size_t ReceiveCapacity() const { return fifoWorking_ ? uart::FIFO_SIZE : 1; }
    uint8_t InterruptIdentification() const;
    uint8_t LineStatus() const;
    uint8_t PendingSources() const;
    void Refresh();
    void UpdateReceiveSignal();
    uint8_t FifoBits() const {
        return fifoEnabled_ ? (type_ == UartType::Uart16550A ? uart::IIR_FIFO_WORKING : uart::IIR_FIFO_BROKEN) : 0;
    }

    uint8_t ReadReceiveBuffer();
    uint8_t ReadInterruptId();
    uint8_t ReadLineStatus();
    uint8_t ReadModemStatus();
    void WriteTransmitHolding(uint8_t value);
    void WriteInterruptEnable(uint8_t value);
    void WriteFifoControl(uint8_t value);
    void WriteLineControl(uint8_t value);
    void WriteModemControl(uint8_t value);

    platform::LineBackend* Line();
    void Touch();
    void ArriveByte(uint8_t value, uint8_t errors);
    void LatchTopErrors();
    void ClearReceiver();
    std::size_t PullReceived();

    // The transmitter: written bytes, of which the first `shifted_` are out
    // of the UART (promised to the connection) and wait to be handed over.
    bool TransmitterHolds() const { return transmitting_.size() > shifted_; }
    std::size_t ShiftOut();
    std::size_t ShiftOutAsPromised(std::size_t waiting);
    std::size_t HandOver(bool runEnds = true);
    void HandOverSoftly();
    void PushIfDue();
    void PushNow();
    bool RunPushDeferred() const { return pushDeferredSinceNs_ >= 0; }
    // The line status bits of an empty transmitter: TEMT only once no run
    // waits to be pushed.
    uint8_t EmptyTransmitterBits() const { return emptyTransmitterBits_; }
    void HandOverEverything();
    void NotePoll(bool progress);

    void SetModemInputs(uint8_t lines);
    uint8_t ConnectionModemInputs() const;
    uint8_t LoopedModemInputs() const;
    void TellModemOutputs();
    void TellFormatIfChanged();
    bool TimeForQuickLook();

    const UartType type_;
    const uint16_t baseAddress_;
    std::function<platform::LineBackend*()> lineProvider_;
    std::function<void(bool)> interruptOutput_;
    platform::LineBackend* line_ = nullptr;
    bool lineAsked_ = false;
    bool touched_ = false;
    bool quickRegisters_ = false;   // touched and DLAB clear: ReadPort and WritePort may take their short paths
    bool quickTransmitId_ = false;  // see UpdateQuickTransmitId
    bool quickHandlers_ = true;     // MapOnBoard maps the quick handlers
    Clock clock_;

    // Registers.
    uint8_t interruptEnable_ = 0;
    uint8_t lineControl_ = 0;
    uint8_t modemControl_ = 0;
    uint8_t modemStatus_ = 0;
    uint8_t scratch_ = 0;
    uint8_t divisorLow_ = 0, divisorHigh_ = 0;
    bool fifoEnabled_ = false;
    bool fifoWorking_ = false;
    std::size_t triggerLevel_ = 1;
    uint8_t latchedErrors_ = 0;        // OE, PE, FE, BI until LSR is read
    bool transmitEmptyPending_ = false;
    bool receiveIdle_ = true;          // the connection had nothing more at the last look
    uint8_t lastReceived_ = 0;         // what the receive buffer reads when empty

    uint8_t fifoBits_ = 0;             // IIR bits 7..6
    uint8_t receiveSignal_ = 0;        // the received-data source when enabled, or 0

    // Kept ready by Refresh.
    uint8_t interruptId_ = uart::IIR_NONE;
    uint8_t lineStatus_ = uart::LSR_THR_EMPTY | uart::LSR_TRANSMITTER_EMPTY;

    // The receiver: a ring of up to FIFO_SIZE bytes.
    std::array<ReceivedByte, uart::FIFO_SIZE> received_{};
    std::size_t receivedHead_ = 0;
    std::size_t receivedCount_ = 0;
    std::size_t receivedWithErrors_ = 0;   // bytes in the ring that carry error bits
    uint8_t errorsForNextByte_ = 0;

    // Written bytes, kept in place (a vector's growth checks cost a share of
    // every byte sent).
    class TransmitStage {
    public:
        static constexpr std::size_t CAPACITY = 4096;
        std::size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        const uint8_t* data() const { return bytes_.data(); }
        void push_back(uint8_t byte) { bytes_[size_++] = byte; }
        void resize(std::size_t size) { size_ = size; }   // shrinking only
        void clear() { size_ = 0; }
        void EraseFront(std::size_t count);

    private:
        std::array<uint8_t, CAPACITY> bytes_{};
        std::size_t size_ = 0;
    };
    TransmitStage transmitting_;
    std::size_t shifted_ = 0;
    std::size_t allowance_ = 0;        // bytes the connection promised beyond those shifted

    // What the connection was last told.
    bool toldDtr_ = false, toldRts_ = false;
    long toldBaud_ = 0;
    int toldDataBits_ = 0, toldParity_ = -1, toldStopBits_ = 0;
    bool interruptOut_ = false;
    int quietPasses_ = 0;
    long long lastLookNs_ = 0;
    int emptyPolls_ = 0;               // line status reads in a row that found nothing new
    // The steady send state (see EnterSteadySend): the identification read
    // may shift the transmitter out at once while it holds no more than
    // steadyLimit_ bytes (shifted ones included; 0 when not steady), and
    // line status reads may answer lineStatus_ at once, each one more empty
    // poll. Both only ever allow what the quick handlers' tests would allow,
    // and 0 sends every access down those tests, so leaving them low is
    // always safe. While steady, allowance_ is the promise as it was when
    // the state began, at shifted_ == steadyBase_ (EndSteadySend brings it
    // up to date).
    std::size_t steadyLimit_ = 0;
    std::size_t steadyBase_ = 0;
    int quickPolls_ = 0;
    long long pushDeferredSinceNs_ = -1;   // when the run left unpushed in the connection was handed over
    uint8_t emptyTransmitterBits_ = uart::LSR_THR_EMPTY | uart::LSR_TRANSMITTER_EMPTY;
};

// ---- The steps the register logic, the quick handlers, the transmitter and
// the service share, inline wherever they are taken --------------------------

// Moves what the transmitter holds out of the UART, as far as the
// connection has promised to take it. When it promises nothing, the bytes
// are offered to it directly, so a paced line learns that output waits.
inline std::size_t UartDevice::ShiftOut() {
    EndSteadySend();   // the promise up to date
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
    EndSteadySend();
    shifted_ += waiting;
    allowance_ -= waiting;
    transmitEmptyPending_ = true;
}

// A written byte waits in the transmitter; the holding register and the
// transmitter are no longer empty.
inline void UartDevice::StageByte(uint8_t value) {
    transmitting_.push_back(value);
    emptyPolls_ = 0;
    quickPolls_ = 0;
    lineStatus_ &= static_cast<uint8_t>(~(uart::LSR_THR_EMPTY | uart::LSR_TRANSMITTER_EMPTY));
}

// The pending sources by their enable bits (received data 1, transmit
// empty 2, line status 4, modem status 8), whether enabled or not.
inline uint8_t UartDevice::PendingSources() const {
    return static_cast<uint8_t>((receiveSignal_ != 0 ? uart::IER_RECEIVED_DATA : 0) |
                                (transmitEmptyPending_ ? uart::IER_TRANSMIT_EMPTY : 0) |
                                (latchedErrors_ != 0 ? uart::IER_LINE_STATUS : 0) |
                                ((modemStatus_ & uart::MSR_DELTAS) != 0 ? uart::IER_MODEM_STATUS : 0));
}

// The identification of the enabled pending sources, highest priority first:
// line status, received data, transmit empty, modem status.
inline uint8_t UartDevice::InterruptIdentification() const {
    static constexpr std::array<uint8_t, 16> BY_SOURCES = [] {
        std::array<uint8_t, 16> table{};
        for (std::size_t sources = 0; sources < table.size(); ++sources)
            table[sources] = (sources & uart::IER_LINE_STATUS)      ? uart::IIR_LINE_STATUS
                             : (sources & uart::IER_RECEIVED_DATA)  ? uart::IIR_RECEIVED_DATA
                             : (sources & uart::IER_TRANSMIT_EMPTY) ? uart::IIR_TRANSMIT_EMPTY
                             : (sources & uart::IER_MODEM_STATUS)   ? uart::IIR_MODEM_STATUS
                                                              : uart::IIR_NONE;
        return table;
    }();
    const uint8_t source = BY_SOURCES[PendingSources() & interruptEnable_];
    return static_cast<uint8_t>((source == uart::IIR_RECEIVED_DATA ? receiveSignal_ : source) | fifoBits_);
}

inline uint8_t UartDevice::LineStatus() const {
    uint8_t status = latchedErrors_;
    if (receivedCount_ > 0) status |= uart::LSR_DATA_READY;
    if (!TransmitterHolds()) status |= EmptyTransmitterBits();
    if (fifoWorking_ && (latchedErrors_ != 0 || receivedWithErrors_ != 0)) [[unlikely]] {
        const bool topHasErrors = receivedCount_ > 0 && received_[receivedHead_].errors != 0;
        if (latchedErrors_ != 0 || receivedWithErrors_ > (topHasErrors ? 1u : 0u)) status |= uart::LSR_FIFO_ERROR;
    }
    return status;
}

// Called after every change of what the two status registers and the
// interrupt output depend on.
inline void UartDevice::Refresh() {
    EndSteadySend();
    interruptId_ = InterruptIdentification();
    lineStatus_ = LineStatus();
    UpdateQuickTransmitId();
    const bool pending = (interruptId_ & uart::IIR_NONE) == 0;
    const bool gated = (modemControl_ & (uart::MCR_OUT2 | uart::MCR_LOOP)) == uart::MCR_OUT2;
    const bool out = pending && gated;
    if (out == interruptOut_) [[likely]]
        return;
    interruptOut_ = out;
    if (interruptOutput_) interruptOutput_(out);
}

// The byte that left was the transmit-empty interrupt's cause, the highest
// pending source, and this read takes the interrupt: afterwards only the
// transmitter bits differ from before (lineStatus_ is current but for them).
inline uint8_t UartDevice::TakeTransmitEmpty() {
    transmitEmptyPending_ = false;
    if (!TransmitterHolds()) lineStatus_ |= EmptyTransmitterBits();
    return static_cast<uint8_t>(uart::IIR_TRANSMIT_EMPTY | fifoBits_);
}

// One more poll that found nothing new, while there are too few in a row to
// mean the program waits; false once there are enough.
inline bool UartDevice::NoteEmptyPollQuickly() {
    if (emptyPolls_ >= EMPTY_POLLS_BEFORE_IDLE) return false;
    ++emptyPolls_;
    return true;
}

// After the send loop's identification read took its short road (the
// transmitter empty, no empty poll counted yet): with no error latched and
// no byte received, the UART is in the steady state of a transfer, where
// every access of the send loop has its answer ready. The next reads may
// shift out as many bytes as the promise and the run still hold without
// asking again (and without counting the promise down byte by byte), and the line status polls answer lineStatus_ until the
// count of empty polls is full. Everything that can change the outcome of
// the quick handlers' tests ends the state: a Refresh (every change of the
// status registers' state), an arrival or errors, the promise or the run
// changed elsewhere, the divisor latch, a poll counted elsewhere; a byte
// written ends the polls (the transmitter holds it).
inline void UartDevice::EnterSteadySend() {
    if (latchedErrors_ != 0 || (lineStatus_ & uart::LSR_DATA_READY) != 0) return;
    steadyBase_ = shifted_;
    steadyLimit_ = shifted_ + std::min(allowance_, HAND_OVER_RUN - 1 - shifted_);
    quickPolls_ = EMPTY_POLLS_BEFORE_IDLE - emptyPolls_;
}

inline void UartDevice::EndSteadySend() {
    if (steadyLimit_ != 0) {
        allowance_ -= shifted_ - steadyBase_;   // what the short road shifted
        steadyLimit_ = 0;
    }
    quickPolls_ = 0;
}

inline bool UartDevice::SteadyLineStatus(uint8_t& status) {
    if (quickPolls_ <= 0) return false;
    --quickPolls_;
    ++emptyPolls_;
    status = lineStatus_;
    return true;
}

// The byte just written leaves within the promise, and its transmit-empty
// interrupt (which was not pending before: anything that raises it ends the
// state) is taken by this read: what ReadInterruptIdQuickly's long road
// does, with its tests' outcome known.
inline bool UartDevice::SteadyInterruptId(uint8_t& identification) {
    const std::size_t holding = transmitting_.size();
    if (holding <= shifted_ || holding > steadyLimit_) return false;
    shifted_ = holding;
    emptyPolls_ = 0;
    quickPolls_ = EMPTY_POLLS_BEFORE_IDLE;
    // The status holds the transmitter bits alone here (no error latched,
    // nothing received), so it is stored whole: a store that does not read
    // the old value keeps each byte's accesses from waiting on the previous
    // byte's.
    lineStatus_ = EmptyTransmitterBits();
    identification = static_cast<uint8_t>(uart::IIR_TRANSMIT_EMPTY | fifoBits_);
    return true;
}

// Polls granted mean the transmitter is empty (so the stage has room) and
// nothing changed since the read that shifted it: StageByte, with the
// status stored whole.
inline bool UartDevice::SteadyWrite(uint8_t value) {
    if (quickPolls_ <= 0) return false;
    transmitting_.push_back(value);
    emptyPolls_ = 0;
    lineStatus_ = 0;
    return true;
}

// A write of the enables in force (a driver rewrites them for every byte).
inline bool UartDevice::EnablesUnchanged(uint8_t value) const {
    return quickRegisters_ && (value & 0x0F) == interruptEnable_;
}

// Whether the send loop's identification read can take its short road as
// far as the registers go: nothing above transmit empty is pending, its
// interrupt is enabled, and the UART is not looped back.
inline void UartDevice::UpdateQuickTransmitId() {
    EndSteadySend();
    quickTransmitId_ = quickRegisters_ && !(modemControl_ & uart::MCR_LOOP) && (interruptEnable_ & uart::IER_TRANSMIT_EMPTY) &&
                       (interruptId_ & 0x0E) == 0;   // nothing pending, or only the modem status
}

}  // namespace pc
