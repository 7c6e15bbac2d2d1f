#include "platform/pc/fossil_resident.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>

#include "platform/lines/kernel_wait.h"
#include "platform/pc/clock.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/pc_idle.h"

namespace platform {

namespace {

constexpr uint8_t FOSSIL_INTERRUPT = fossil_detail::INTERRUPT_NUMBER;
constexpr int PORT_COUNT = pc::COM_PORT_COUNT;

// Function numbers (AH).
enum Function : uint8_t {
    SET_LINE = 0x00,
    SEND_WAITING = fossil_detail::SEND_WAITING_FUNCTION,
    RECEIVE_WAITING = 0x02,
    STATUS = 0x03,
    INITIALISE = 0x04,
    DEINITIALISE = 0x05,
    SET_DTR = 0x06,
    PURGE_OUTPUT = 0x09,
    PURGE_INPUT = 0x0A,
    SEND_NO_WAIT = 0x0B,
    PEEK = 0x0C,
    FLOW_CONTROL = 0x0F,
    DRIVER_INFO = 0x1B,
};

// Line status (AH) and modem status (AL) bits.
constexpr uint8_t LINE_INPUT_WAITING = 0x01;
constexpr uint8_t LINE_ROOM_TO_SEND = 0x20;
constexpr uint8_t LINE_OUTPUT_EMPTY = 0x40;
constexpr uint8_t LINE_TIMED_OUT = 0x80;
constexpr uint8_t RECEIVE_TIMED_OUT = 0x87;
constexpr uint8_t MODEM_CTS = 0x10;
constexpr uint8_t MODEM_DSR = 0x20;
constexpr uint8_t MODEM_CARRIER = 0x80;

// Flow control bits (AL of 0Fh).
constexpr uint8_t FLOW_OBEY_XOFF = 0x01;
constexpr uint8_t FLOW_CTS_RTS = 0x02;
constexpr uint8_t FLOW_SEND_XOFF = 0x08;
constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;

constexpr uint8_t REVISION = 5;
constexpr uint8_t HIGHEST_FUNCTION = DRIVER_INFO;
constexpr char IDENTIFICATION[] = "Emulated PC FOSSIL driver, revision 5";
constexpr uint16_t INFO_BLOCK_SIZE = 19;
constexpr uint16_t IDENTIFICATION_OFFSET = 0x20;

// Speeds of the three-bit speed codes 0..7 of a line setting.
constexpr std::array<long, 8> SPEED_OF_CODE = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

// A fixed-capacity byte queue.
template <std::size_t CAPACITY>
class FixedByteQueue {
public:
    std::size_t Size() const { return count_; }
    std::size_t Capacity() const { return bytes_.size(); }
    std::size_t Free() const { return bytes_.size() - count_; }
    bool Empty() const { return count_ == 0; }
    uint8_t Front() const { return bytes_[head_]; }
    // Positions wrap by comparison, not division: a call per byte sent.
    void Push(uint8_t byte) {
        std::size_t at = head_ + count_;
        if (at >= bytes_.size()) at -= bytes_.size();
        bytes_[at] = byte;
        ++count_;
    }
    uint8_t Pop() {
        const uint8_t byte = bytes_[head_];
        if (++head_ == bytes_.size()) head_ = 0;
        --count_;
        return byte;
    }
    // The longest stretch of queued bytes that lies in one piece.
    const uint8_t* Contiguous(std::size_t& length) const {
        length = std::min(count_, bytes_.size() - head_);
        return bytes_.data() + head_;
    }
    // The free stretch after the last queued byte that lies in one piece,
    // and the bytes written there taken into the queue.
    uint8_t* FreeStretch(std::size_t& length) {
        std::size_t tail = head_ + count_;
        if (tail >= bytes_.size()) tail -= bytes_.size();
        length = tail >= head_ && count_ < bytes_.size() ? bytes_.size() - tail : Free();
        return bytes_.data() + tail;
    }
    // One past the buffer's last byte: no stretch reaches beyond it.
    const uint8_t* End() const { return bytes_.data() + bytes_.size(); }
    void Grow(std::size_t count) { count_ += count; }
    void Drop(std::size_t count) {
        head_ += count;
        if (head_ >= bytes_.size()) head_ -= bytes_.size();
        count_ -= count;
    }
    void Clear() { head_ = count_ = 0; }

private:
    std::array<uint8_t, CAPACITY> bytes_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

// Bytes sent (waiting or not) are handed to the line in runs of up to this
// many; every other call, every wait and the machine's end hand over what
// has gathered.
constexpr std::size_t OUTPUT_RUN = 1024;
static_assert(OUTPUT_RUN < FOSSIL_OUTPUT_BUFFER_SIZE);

struct ResidentPort {
    FixedByteQueue<FOSSIL_INPUT_BUFFER_SIZE> input;
    FixedByteQueue<FOSSIL_OUTPUT_BUFFER_SIZE> output;
    bool lineKnown = false;      // lineSetting taken from the machine description
    uint8_t lineSetting = 0;     // as function 00h takes it
    uint8_t flow = 0;            // FLOW_* bits
    bool heldByRemote = false;   // XOFF received
    // Bytes came in since the last wait. Any call may bring them (the
    // buffer query pumps both ways), so the program may not have looked yet:
    // the next wait is then only a look, as it is after a UART's handler ran.
    bool inputSinceWait = false;
    bool xoffSent = false;
    bool rtsLowered = false;
    bool connectionKnown = false;   // `connection` asked for (it stays until the machine is rebuilt)
    LineBackend* connection = nullptr;
    // The modem status a send answers with, asked of the line at the sends
    // that hand a run over, at the first send after the program waited and
    // at least once in SENDS_PER_MODEM_LOOK sends (a status call always asks).
    uint8_t sendModemStatus = 0;
    int sendsUntilModemLook = 0;
};

// A program sending makes one call per byte; the modem lines cost three
// queries of the line, so the sends answer with what the last look found.
// The look comes with every run and after every wait, so a program that
// sends slowly, waiting between bytes, sees the lines as they are at each
// send; one sending without a pause sees them as they were at most a run
// ago (1,024 bytes: 89 ms of a 115,200 bps line; a paced line fills the
// buffer and waits). The count is for sends whose bytes other calls hand
// over before they make a run; it stays above a run, so that sends making
// runs look once per run, not twice.
constexpr int SENDS_PER_MODEM_LOOK = static_cast<int>(2 * OUTPUT_RUN);

std::array<ResidentPort, PORT_COUNT> residentPorts;

using fossil_detail::QuickSends;
using fossil_detail::quickSends;

void CloseQuickSends() {
    if (quickSends.port == QuickSends::NONE) return;
    ResidentPort& port = residentPorts[quickSends.port];
    const auto sent = static_cast<std::size_t>(quickSends.next - quickSends.start);
    port.output.Grow(sent);
    port.sendsUntilModemLook -= static_cast<int>(sent);
    quickSends.port = QuickSends::NONE;
}
pc::SoftwareInterruptService previousService = nullptr;
bool loaded = false;
FossilWiring wiring;

// The port's connection, asked for once per machine. It learns the format
// the host left on the port (its true speed, which the speed codes of
// function 00h may not reach), as the UART tells its connection when first
// asked: a paced line keeps the port's speed from the first byte on.
LineBackend* LineOf(ResidentPort& port, int comIndex) {
    if (!port.connectionKnown) {
        port.connectionKnown = true;
        port.connection = wiring.lineOf(comIndex);
        if (port.connection != nullptr) {
            const pc::UartLineState left = wiring.lineStateOf(comIndex);
            port.connection->SetLineFormat(left.baud, left.dataBits, left.parity, left.stopBits);
        }
    }
    return port.connection;
}

uint32_t TicksSince(uint32_t start) {
    const uint32_t now = bios::TickCount();
    return now >= start ? now - start : bios::TICKS_PER_DAY - start + now;
}

// ---- Line settings -----------------------------------------------------------------------

uint8_t SpeedCodeFor(long baud) {
    // The largest listed speed not above baud; faster lines report 38400.
    uint8_t best = 2;
    for (uint8_t code = 0; code < SPEED_OF_CODE.size(); ++code) {
        if (SPEED_OF_CODE[code] <= baud && SPEED_OF_CODE[code] >= SPEED_OF_CODE[best]) best = code;
    }
    return best;
}

uint8_t LineSettingFor(const pc::UartLineState& line) {
    const uint8_t parity = line.parity == 1 ? 1 : line.parity == 2 ? 3 : 0;
    return static_cast<uint8_t>(SpeedCodeFor(line.baud) << 5 | parity << 3 | ((line.stopBits - 1) & 1) << 2 |
                                ((line.dataBits - 5) & 3));
}

ResidentPort& PortState(int comIndex) {
    ResidentPort& port = residentPorts[static_cast<std::size_t>(comIndex)];
    if (!port.lineKnown) {
        port.lineKnown = true;
        port.lineSetting = LineSettingFor(wiring.lineStateOf(comIndex));
    }
    return port;
}

void ApplyLineSetting(ResidentPort& port, LineBackend* line, uint8_t setting) {
    port.lineSetting = setting;
    if (line == nullptr) return;
    const int parityBits = (setting >> 3) & 3;
    const int parity = parityBits == 1 ? 1 : parityBits == 3 ? 2 : 0;
    line->SetLineFormat(SPEED_OF_CODE[setting >> 5], (setting & 3) + 5, parity, (setting & 0x04) != 0 ? 2 : 1);
}

// ---- Moving bytes --------------------------------------------------------------------------

// Holds or releases the remote as the input buffer fills and drains.
void UpdateReceiveFlow(ResidentPort& port, LineBackend* line) {
    if (line == nullptr) return;
    const std::size_t level = port.input.Size();
    const bool full = level >= port.input.Capacity() * 3 / 4;
    const bool drained = level < port.input.Capacity() / 4;
    if ((port.flow & FLOW_CTS_RTS) != 0) {
        if (full && !port.rtsLowered) {
            line->SetRequestToSend(false);
            port.rtsLowered = true;
        } else if (drained && port.rtsLowered) {
            line->SetRequestToSend(true);
            port.rtsLowered = false;
        }
    }
    if ((port.flow & FLOW_SEND_XOFF) != 0) {
        // Sent ahead of the buffered output; tried again next time if refused.
        if (full && !port.xoffSent) {
            port.xoffSent = line->Send(&XOFF, 1) == 1;
        } else if (drained && port.xoffSent) {
            port.xoffSent = line->Send(&XON, 1) != 1;
        }
    }
}

bool PumpOutput(ResidentPort& port, LineBackend* line) {
    if (line == nullptr) {
        port.output.Clear();   // nothing connected: the bytes go nowhere
        return false;
    }
    if (port.heldByRemote || ((port.flow & FLOW_CTS_RTS) != 0 && !line->ClearToSend())) return false;
    bool moved = false;
    while (!port.output.Empty()) {
        std::size_t length = 0;
        const uint8_t* bytes = port.output.Contiguous(length);
        const std::size_t accepted = std::min(line->Send(bytes, length), length);
        port.output.Drop(accepted);
        moved = moved || accepted > 0;
        if (accepted < length) break;
    }
    return moved;
}

bool PumpInput(ResidentPort& port, LineBackend* line) {
    if (line == nullptr) return false;
    bool moved = false;
    uint8_t chunk[256];
    while (port.input.Free() > 0) {
        const std::size_t received = line->Receive(chunk, std::min(sizeof chunk, port.input.Free()));
        if (received == 0) break;
        moved = true;
        for (std::size_t i = 0; i < received; ++i) {
            const uint8_t byte = chunk[i];
            if ((port.flow & FLOW_OBEY_XOFF) != 0 && (byte == XOFF || byte == XON)) {
                port.heldByRemote = byte == XOFF;
                continue;
            }
            port.input.Push(byte);
            port.inputSinceWait = true;
        }
    }
    UpdateReceiveFlow(port, line);
    return moved;
}

// Both directions; tells the idle throttle whether anything happened.
void Pump(ResidentPort& port, LineBackend* line) {
    const bool sent = PumpOutput(port, line);
    const bool received = PumpInput(port, line);
    if (sent || received) {
        NoteProgress();
    } else {
        NoteBusyPoll();
    }
}

// Waits, yielding, until `done` says so, carrier drops or `ticks` pass.
// The clock is read only once the first look shows a wait is needed.
template <typename Done>
bool WaitUntil(ResidentPort& port, int comIndex, uint32_t ticks, Done done) {
    LineBackend* line = LineOf(port, comIndex);
    Pump(port, line);
    if (done()) return true;
    const uint32_t start = bios::TickCount();
    for (;;) {
        line = LineOf(port, comIndex);
        Pump(port, line);
        if (done()) return true;
        if (line == nullptr || !line->CarrierDetect() || TicksSince(start) > ticks) return false;
        pc::Idle();
    }
}

// ---- Status ----------------------------------------------------------------------------------

uint8_t LineStatusOf(const ResidentPort& port) {
    uint8_t status = 0;
    if (!port.input.Empty()) status |= LINE_INPUT_WAITING;
    if (port.output.Free() > 0) status |= LINE_ROOM_TO_SEND;
    if (port.output.Empty()) status |= LINE_OUTPUT_EMPTY;
    return status;
}

uint8_t ModemStatusOf(LineBackend* line) {
    uint8_t status = 0;
    if (line == nullptr) return status;
    if (line->CarrierDetect()) status |= MODEM_CARRIER;
    if (line->ClearToSend()) status |= MODEM_CTS;
    if (line->DataSetReady()) status |= MODEM_DSR;
    return status;
}

void AnswerStatus(pc::Registers& registers, const ResidentPort& port, LineBackend* line) {
    registers.SetAH(LineStatusOf(port));
    registers.SetAL(ModemStatusOf(line));
}

void AnswerSendStatus(pc::Registers& registers, ResidentPort& port, LineBackend* line) {
    if (--port.sendsUntilModemLook <= 0) {
        port.sendsUntilModemLook = SENDS_PER_MODEM_LOOK;
        port.sendModemStatus = ModemStatusOf(line);
    }
    registers.SetAH(LineStatusOf(port));
    registers.SetAL(port.sendModemStatus);
}

// ---- Driver information ------------------------------------------------------------------------

void PutWord(uint8_t* at, std::size_t value) {
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// Refreshes the block in the driver's memory and copies it to ES:DI.
void AnswerDriverInfo(pc::Registers& registers, const ResidentPort& port) {
    uint8_t block[INFO_BLOCK_SIZE] = {};
    PutWord(block + 0, INFO_BLOCK_SIZE);
    block[2] = REVISION;
    block[3] = 0;
    PutWord(block + 4, IDENTIFICATION_OFFSET);
    PutWord(block + 6, FOSSIL_RESIDENT_SEGMENT);
    PutWord(block + 8, port.input.Capacity());
    PutWord(block + 10, port.input.Free());
    PutWord(block + 12, port.output.Capacity());
    PutWord(block + 14, port.output.Free());
    block[16] = 80;   // screen width and height, for drivers that also do video
    block[17] = 25;
    block[18] = port.lineSetting;
    pc::WriteMemory(FOSSIL_RESIDENT_SEGMENT, 0, block, sizeof block);
    pc::WriteMemory(FOSSIL_RESIDENT_SEGMENT, IDENTIFICATION_OFFSET, IDENTIFICATION, sizeof IDENTIFICATION);
    const auto count = static_cast<uint16_t>(std::min<uint16_t>(registers.cx, INFO_BLOCK_SIZE));
    pc::WriteMemory(registers.es, registers.di, block, count);
    registers.ax = count;
}

// ---- Functions ---------------------------------------------------------------------------------

// The sends after this one take the quick road until a run or a modem look
// is due, while the output buffer's free stretch lasts. Their answer is the
// one a full send would give: room to send, input waiting as now (input
// arrives only in full calls), the modem lines of the last look.
void OpenQuickSends(ResidentPort& port, int comIndex) {
    const std::size_t beforeRun = OUTPUT_RUN - 1 - std::min(port.output.Size(), OUTPUT_RUN - 1);
    const std::size_t beforeLook = static_cast<std::size_t>(std::max(port.sendsUntilModemLook - 1, 0));
    std::size_t stretch = 0;
    uint8_t* start = port.output.FreeStretch(stretch);
    // The last byte of the buffer is left to a full send, so a quick one
    // never fills it.
    const std::size_t count = std::min({beforeRun, beforeLook, stretch, std::max<std::size_t>(port.output.Free(), 1) - 1});
    if (count == 0) return;
    assert(start + count <= port.output.End());   // a quick send must never store past the buffer
    const uint8_t lineStatus = LINE_ROOM_TO_SEND | (port.input.Empty() ? 0 : LINE_INPUT_WAITING);
    quickSends = QuickSends{static_cast<uint16_t>(comIndex), static_cast<uint16_t>(lineStatus << 8 | port.sendModemStatus),
                            start, start, start + count};
}

// Bytes sent this way gather into a run for the line too (see
// OUTPUT_RUN); the wait happens only when the output buffer is full.
void SendWaiting(pc::Registers& registers, ResidentPort& port, int comIndex) {
    const uint8_t byte = registers.AL();
    bool room = port.output.Free() > 0;
    if (!room) {
        room = WaitUntil(port, comIndex, FOSSIL_WAIT_TICKS, [&] { return port.output.Free() > 0; });
        port.sendsUntilModemLook = 0;   // the lines may have changed during the wait
    }
    if (room) {
        port.output.Push(byte);
        NoteProgress();   // a byte taken is progress for the idle throttle
    }
    LineBackend* line = LineOf(port, comIndex);
    if (port.output.Size() >= OUTPUT_RUN) {
        PumpOutput(port, line);
        port.sendsUntilModemLook = 0;   // with the run, the lines are asked anyway
    }
    AnswerSendStatus(registers, port, line);
    if (!room) registers.SetAH(static_cast<uint8_t>(registers.AH() | LINE_TIMED_OUT));
    if (room && port.connectionKnown) OpenQuickSends(port, comIndex);
}

void ReceiveWaiting(pc::Registers& registers, ResidentPort& port, int comIndex) {
    if (!WaitUntil(port, comIndex, FOSSIL_WAIT_TICKS, [&] { return !port.input.Empty(); })) {
        registers.SetAH(RECEIVE_TIMED_OUT);
        return;
    }
    const uint8_t byte = port.input.Pop();
    NoteProgress();
    UpdateReceiveFlow(port, LineOf(port, comIndex));
    registers.SetAH(LineStatusOf(port));
    registers.SetAL(byte);
}

// A program sending this way makes one call per byte: the bytes gather into
// a run for the line (see OUTPUT_RUN).
void SendNoWait(pc::Registers& registers, ResidentPort& port, LineBackend* line) {
    if (port.output.Free() == 0) PumpOutput(port, line);
    const bool accepted = port.output.Free() > 0;
    if (accepted) {
        port.output.Push(registers.AL());
        NoteProgress();
    }
    if (port.output.Size() >= OUTPUT_RUN) PumpOutput(port, line);
    registers.ax = accepted ? 1 : 0;
}

void Peek(pc::Registers& registers, ResidentPort& port, LineBackend* line) {
    if (port.input.Empty()) Pump(port, line);
    if (port.input.Empty()) {
        registers.ax = 0xFFFF;
        return;
    }
    registers.SetAH(LineStatusOf(port));
    registers.SetAL(port.input.Front());
}

void SetFlowControl(pc::Registers& registers, ResidentPort& port, LineBackend* line) {
    port.flow = static_cast<uint8_t>(registers.AL() & (FLOW_OBEY_XOFF | FLOW_CTS_RTS | FLOW_SEND_XOFF));
    if ((port.flow & FLOW_OBEY_XOFF) == 0) port.heldByRemote = false;
    if ((port.flow & FLOW_CTS_RTS) == 0 && port.rtsLowered && line != nullptr) {
        line->SetRequestToSend(true);
        port.rtsLowered = false;
    }
    if ((port.flow & FLOW_SEND_XOFF) == 0 && port.xoffSent && line != nullptr) {
        line->Send(&XON, 1);
        port.xoffSent = false;
    }
}

void Deinitialise(ResidentPort& port, int comIndex) {
    WaitUntil(port, comIndex, FOSSIL_CLOSE_DRAIN_TICKS, [&] { return port.output.Empty(); });
}

void ServePort(pc::Registers& registers, int comIndex) {
    ResidentPort& port = PortState(comIndex);
    LineBackend* line = LineOf(port, comIndex);
    const uint8_t function = registers.AH();
    const bool sends = function == SEND_NO_WAIT || function == SEND_WAITING;
    if (!sends && function != PURGE_OUTPUT && !port.output.Empty()) PumpOutput(port, line);
    switch (function) {
        case SET_LINE:
            ApplyLineSetting(port, line, registers.AL());
            AnswerStatus(registers, port, line);
            break;
        case SEND_WAITING: SendWaiting(registers, port, comIndex); break;
        case RECEIVE_WAITING: ReceiveWaiting(registers, port, comIndex); break;
        case STATUS:
            Pump(port, line);
            AnswerStatus(registers, port, line);
            break;
        case INITIALISE:
            if (line != nullptr) line->SetDataTerminalReady(true);
            registers.ax = FOSSIL_SIGNATURE;
            registers.bx = static_cast<uint16_t>(REVISION << 8 | HIGHEST_FUNCTION);
            break;
        case DEINITIALISE: Deinitialise(port, comIndex); break;
        case SET_DTR:
            if (line != nullptr) line->SetDataTerminalReady(registers.AL() != 0);
            break;
        case PURGE_OUTPUT: port.output.Clear(); break;
        case PURGE_INPUT:
            port.input.Clear();
            UpdateReceiveFlow(port, line);
            break;
        case SEND_NO_WAIT: SendNoWait(registers, port, line); break;
        case PEEK: Peek(registers, port, line); break;
        case FLOW_CONTROL: SetFlowControl(registers, port, line); break;
        case DRIVER_INFO:
            Pump(port, line);
            AnswerDriverInfo(registers, port);
            break;
        default:
            if (previousService != nullptr) previousService(registers);
            break;
    }
}

// Whether the machine has the driver serve a port, asked once per machine.
std::array<int8_t, PORT_COUNT> servesPort = [] {
    std::array<int8_t, PORT_COUNT> unknown{};
    unknown.fill(-1);
    return unknown;
}();

bool Serves(int comIndex) {
    int8_t& serves = servesPort[static_cast<std::size_t>(comIndex)];
    if (serves < 0) serves = wiring.serves(comIndex) ? 1 : 0;
    return serves != 0;
}

// Before the program sleeps, and when the machine goes, every port's run
// goes to its line; true also when bytes came in since the last wait.
bool HandOverRuns() {
    CloseQuickSends();
    bool handed = false;
    for (ResidentPort& port : residentPorts) {
        port.sendsUntilModemLook = 0;   // the lines may change while the program waits
        if (port.connectionKnown && !port.output.Empty()) handed = PumpOutput(port, port.connection) || handed;
        handed = handed || port.inputSinceWait;
        port.inputSinceWait = false;
    }
    return handed;
}

using fossil_detail::SentQuickly;

[[gnu::noinline]] void ServeCall(pc::Registers& registers) {
    CloseQuickSends();
    const int comIndex = registers.dx;
    if (comIndex >= PORT_COUNT || !Serves(comIndex)) {
        if (previousService != nullptr) previousService(registers);
        return;
    }
    ServePort(registers, comIndex);
}

}  // namespace

namespace fossil_detail {

QuickSends quickSends;

void FossilService(pc::Registers& registers) {
    if (!SentQuickly(registers)) ServeCall(registers);
}

}  // namespace fossil_detail

using fossil_detail::FossilService;

void LoadFossilResident(const FossilWiring& machineWiring) {
    CloseQuickSends();
    wiring = machineWiring;
    servesPort.fill(-1);
    for (ResidentPort& port : residentPorts) port.connectionKnown = false;
    if (loaded) return;
    loaded = true;
    pc::AddBeforeWait(HandOverRuns);
    previousService = pc::SoftwareInterruptServiceOf(FOSSIL_INTERRUPT);
    pc::RegisterSoftwareInterrupt(FOSSIL_INTERRUPT, FossilService);
}

void HandOverFossilOutput() { (void)HandOverRuns(); }

void ResetFossilResident() {
    quickSends = QuickSends{};
    for (ResidentPort& port : residentPorts) port = ResidentPort{};
    servesPort.fill(-1);
}

}  // namespace platform
