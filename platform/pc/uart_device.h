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

namespace pc {

enum class UartType : uint8_t { Uart8250B = 1, Uart16450 = 2, Uart16550 = 3, Uart16550A = 4 };

// Register offsets and bits.
namespace uart {
constexpr uint16_t DATA = 0, INTERRUPT_ENABLE = 1, INTERRUPT_ID = 2, FIFO_CONTROL = 2, LINE_CONTROL = 3,
                   MODEM_CONTROL = 4, LINE_STATUS = 5, MODEM_STATUS = 6, SCRATCH = 7;
constexpr uint16_t REGISTER_COUNT = 8;

constexpr uint8_t IER_RECEIVED_DATA = 0x01, IER_TRANSMIT_EMPTY = 0x02, IER_LINE_STATUS = 0x04, IER_MODEM_STATUS = 0x08;

constexpr uint8_t IIR_NONE = 0x01, IIR_LINE_STATUS = 0x06, IIR_RECEIVED_DATA = 0x04, IIR_CHARACTER_TIMEOUT = 0x0C,
                  IIR_TRANSMIT_EMPTY = 0x02, IIR_MODEM_STATUS = 0x00;
constexpr uint8_t IIR_FIFO_WORKING = 0xC0, IIR_FIFO_BROKEN = 0x80;

constexpr uint8_t FCR_ENABLE = 0x01, FCR_CLEAR_RECEIVE = 0x02, FCR_CLEAR_TRANSMIT = 0x04, FCR_TRIGGER_MASK = 0xC0;

constexpr uint8_t LCR_BREAK = 0x40, LCR_DLAB = 0x80;

constexpr uint8_t MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_OUT1 = 0x04, MCR_OUT2 = 0x08, MCR_LOOP = 0x10;

constexpr uint8_t LSR_DATA_READY = 0x01, LSR_OVERRUN = 0x02, LSR_PARITY = 0x04, LSR_FRAMING = 0x08, LSR_BREAK = 0x10,
                  LSR_THR_EMPTY = 0x20, LSR_TRANSMITTER_EMPTY = 0x40, LSR_FIFO_ERROR = 0x80;
constexpr uint8_t LSR_ERRORS = LSR_OVERRUN | LSR_PARITY | LSR_FRAMING | LSR_BREAK;

constexpr uint8_t MSR_DELTA_CTS = 0x01, MSR_DELTA_DSR = 0x02, MSR_TRAILING_RI = 0x04, MSR_DELTA_DCD = 0x08,
                  MSR_CTS = 0x10, MSR_DSR = 0x20, MSR_RI = 0x40, MSR_DCD = 0x80;
constexpr uint8_t MSR_DELTAS = 0x0F;

constexpr long CLOCK_DIVIDEND = 115200;   // speed = 115200 / divisor
constexpr std::size_t FIFO_SIZE = 16;
}  // namespace uart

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
    board::PortHandler& HandlerAt(uint16_t offset);
    // On by default; set before MapOnBoard. Off, every access takes the full
    // register logic (the reference the quick handlers are compared with).
    void UseQuickHandlers(bool on) { quickHandlers_ = on; }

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
    // What the bus calls for one register (data, interrupt enable,
    // interrupt identification, line status): straight to its short path.
    template <uint16_t OFFSET>
    struct Register final : board::PortHandler {
        explicit Register(UartDevice& device) : uart(device) {}
        uint8_t ReadPort(uint16_t address) override;
        void WritePort(uint16_t address, uint8_t value) override;
        UartDevice& uart;
    };
    void UpdateQuickTransmitId();
    // Shared by the quick handlers and the full register logic.
    bool PromisedRoomFor(std::size_t waiting) const;
    void ShiftPromised(std::size_t waiting);
    uint8_t TakeTransmitEmpty();
    void StageByte(uint8_t value);
    bool NoteEmptyPollQuickly();
    uint8_t ReadFully(uint16_t offset);
    void WriteFully(uint16_t offset, uint8_t value);
    uint8_t NotePolled(uint8_t status);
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
    long long pushDeferredSinceNs_ = -1;   // when the run left unpushed in the connection was handed over
    uint8_t emptyTransmitterBits_ = uart::LSR_THR_EMPTY | uart::LSR_TRANSMITTER_EMPTY;

    Register<uart::DATA> dataRegister_{*this};
    Register<uart::INTERRUPT_ENABLE> interruptEnableRegister_{*this};
    Register<uart::INTERRUPT_ID> interruptIdRegister_{*this};
    Register<uart::LINE_STATUS> lineStatusRegister_{*this};
};

}  // namespace pc
