#include "comm/fossil_driver.h"

#include <array>

#include "comm/block_writes.h"
#include "platform/pc/fossil_resident.h"
#include "platform/pc/pc_bus.h"

namespace {

constexpr uint8_t FOSSIL_INTERRUPT = 0x14;
constexpr uint16_t FOSSIL_SIGNATURE = 0x1954;
constexpr uint16_t FOSSIL_RING_SIZE = 65535;

// Function numbers (AH).
constexpr uint8_t FN_SET_LINE = 0x00;
constexpr uint8_t FN_SEND_WAITING = 0x01;
constexpr uint8_t FN_RECEIVE_WAITING = 0x02;
constexpr uint8_t FN_STATUS = 0x03;
constexpr uint8_t FN_INITIALISE = 0x04;
constexpr uint8_t FN_DEINITIALISE = 0x05;
constexpr uint8_t FN_SET_DTR = 0x06;
constexpr uint8_t FN_PURGE_OUTPUT = 0x09;
constexpr uint8_t FN_PURGE_INPUT = 0x0A;
constexpr uint8_t FN_SEND_NO_WAIT = 0x0B;
constexpr uint8_t FN_PEEK = 0x0C;
constexpr uint8_t FN_FLOW_CONTROL = 0x0F;
constexpr uint8_t FN_DRIVER_INFO = 0x1B;

// Line status bits the resident driver reports in AH.
constexpr uint8_t FOSSIL_DATA_WAITING = 0x01;
constexpr uint8_t FOSSIL_ROOM_TO_SEND = 0x20;
constexpr uint8_t FOSSIL_TIMED_OUT = 0x80;
constexpr uint8_t RECEIVE_TIME_OUT_BITS = 0x07;
constexpr uint16_t NOTHING_TO_PEEK = 0xFFFF;

// Flow control bits of function 0Fh and of the option words.
constexpr uint8_t FOSSIL_FLOW_OBEY_XOFF = 0x01;
constexpr uint8_t FOSSIL_FLOW_CTS_RTS = 0x02;
constexpr uint8_t FOSSIL_FLOW_SEND_XOFF = 0x08;
constexpr uint8_t SOFT_SEND_XOFF = 0x01;
constexpr uint8_t SOFT_OBEY_XOFF = 0x02;
constexpr uint16_t HARD_RTS = 0x02;
constexpr uint16_t HARD_CTS = 0x08;

// Driver information block offsets.
constexpr std::size_t INFO_INPUT_SIZE = 8;
constexpr std::size_t INFO_INPUT_FREE = 10;
constexpr std::size_t INFO_OUTPUT_SIZE = 12;
constexpr std::size_t INFO_OUTPUT_FREE = 14;
constexpr std::size_t INFO_LINE_SETTING = 18;

// Speeds by speed code (bits 7..5 of a line setting).
constexpr std::array<int32_t, 8> SPEED_OF_CODE = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
constexpr uint8_t PARITY_CODES[] = {0, 1, 3};   // none, odd, even
constexpr uint8_t PARITY_EVEN = 2;

constexpr uint16_t REPORTED(uint16_t code) { return static_cast<uint16_t>(code + STATUS_REPORTED_CLASS); }

// The one register block every interrupt 14h call goes through.
pc::Registers fossilRegisters;

void CallFossil(uint8_t function, uint8_t argument, uint16_t portNumber) {
    fossilRegisters.ax = static_cast<uint16_t>(function << 8 | argument);
    fossilRegisters.dx = portNumber;
    pc::Interrupt(FOSSIL_INTERRUPT, fossilRegisters);
}

void CallFossil(Port port, uint8_t function, uint8_t argument = 0) { CallFossil(function, argument, port->ComIndex); }

// Both drivers report errors the same way: through the port's error hook.
constexpr auto ReportError = ReportPortErrorThroughHook;

// ---- Driver information --------------------------------------------------------------

struct DriverInfo {
    uint16_t inputSize, inputFree, outputSize, outputFree;
    uint8_t lineSetting;
};

uint16_t WordAt(const uint8_t* bytes, std::size_t offset) {
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

DriverInfo ReadDriverInfo(Port port) {
    std::array<uint8_t, FOSSIL_INFO_BUFFER_SIZE> buffer;
    buffer.fill(0xFF);
    pc::WriteMemory(FOSSIL_INFO_BUFFER_SEGMENT, FOSSIL_INFO_BUFFER_OFFSET, buffer.data(), FOSSIL_INFO_BUFFER_SIZE);
    fossilRegisters.cx = FOSSIL_INFO_BUFFER_SIZE;
    fossilRegisters.es = FOSSIL_INFO_BUFFER_SEGMENT;
    fossilRegisters.di = FOSSIL_INFO_BUFFER_OFFSET;
    CallFossil(port, FN_DRIVER_INFO);
    pc::ReadMemory(FOSSIL_INFO_BUFFER_SEGMENT, FOSSIL_INFO_BUFFER_OFFSET, buffer.data(), FOSSIL_INFO_BUFFER_SIZE);
    return {WordAt(buffer.data(), INFO_INPUT_SIZE), WordAt(buffer.data(), INFO_INPUT_FREE),
            WordAt(buffer.data(), INFO_OUTPUT_SIZE), WordAt(buffer.data(), INFO_OUTPUT_FREE),
            buffer[INFO_LINE_SETTING]};
}

// ---- Line ---------------------------------------------------------------------------------

bool SpeedCodeOf(int32_t baud, uint8_t& code) {
    for (uint8_t candidate = 0; candidate < SPEED_OF_CODE.size(); ++candidate) {
        if (SPEED_OF_CODE[candidate] / 10 == baud / 10) {
            code = candidate;
            return true;
        }
    }
    return false;
}

void FossilSetLine(Port port, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    PortStatus = STATUS_SUCCESS;
    uint8_t speedCode = 0;
    if (baud == 0) {
        if (!SpeedCodeOf(port->Baud, speedCode)) speedCode = 0;
    } else if (!SpeedCodeOf(baud, speedCode)) {
        ReportError(port, STATUS_BAD_SPEED);
        return;
    }
    if (parity > PARITY_EVEN) {
        ReportError(port, STATUS_BAD_PARITY);
        return;
    }
    if (dataBits < 5 || dataBits > 8 || (stopBits != 1 && stopBits != 2)) {
        ReportError(port, STATUS_BAD_ARGUMENT);   // would spill into the other fields of the setting
        return;
    }
    const auto setting = static_cast<uint8_t>(speedCode << 5 | PARITY_CODES[parity] << 3 | (stopBits - 1) << 2 |
                                              (dataBits - 5));
    CallFossil(port, FN_SET_LINE, setting);
    if (fossilRegisters.ax == setting) {   // nobody changed the registers: the call was not served
        ReportError(port, STATUS_LINE_NOT_TAKEN);
        return;
    }
    if (baud != 0) port->Baud = baud;
    port->Parity = parity;
    port->DataBits = dataBits;
    port->StopBits = stopBits;
}

void FossilGetLine(Port port, int32_t& baud, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits,
                   bool fromHardware) {
    if (!fromHardware) {
        baud = port->Baud;
        parity = port->Parity;
        dataBits = port->DataBits;
        stopBits = port->StopBits;
        return;
    }
    baud = SPEED_OF_CODE[ReadDriverInfo(port).lineSetting >> 5];
    parity = 0;
    dataBits = 8;
    stopBits = 1;
}

// ---- Modem lines and status ---------------------------------------------------------------

void FossilSetModemLines(Port port, bool dtr, bool rts) {
    CallFossil(port, FN_SET_DTR, dtr ? 1 : 0);
    port->ModemControl = static_cast<uint8_t>((port->ModemControl & ~(MODEM_CONTROL_DTR | MODEM_CONTROL_RTS)) |
                                              (dtr ? MODEM_CONTROL_DTR : 0) | (rts ? MODEM_CONTROL_RTS : 0));
}

void FossilGetModemLines(Port port, bool& dtr, bool& rts) {
    ReportError(port, REPORTED(STATUS_NOT_SUPPORTED));
    dtr = true;
    rts = true;
}

void RefreshStatus(Port port) {
    CallFossil(port, FN_STATUS);
    port->ModemStatus = fossilRegisters.AL();
    port->LineStatus = fossilRegisters.AH();
}

bool FossilByteReady(Port port) {
    RefreshStatus(port);
    return (port->LineStatus & FOSSIL_DATA_WAITING) != 0;
}

bool FossilTransmitReady(Port port) {
    RefreshStatus(port);
    return (port->LineStatus & FOSSIL_ROOM_TO_SEND) != 0;
}

uint8_t FossilReadLineStatus(Port port) {
    RefreshStatus(port);
    return port->LineStatus;
}

uint8_t FossilReadModemStatus(Port port) {
    RefreshStatus(port);
    return port->ModemStatus;
}

// ---- Bytes --------------------------------------------------------------------------------

void FossilGetByte(Port port, uint8_t& byte) {
    PortStatus = STATUS_SUCCESS;
    if (!FossilByteReady(port)) {   // function 02h would wait for one
        ReportError(port, REPORTED(STATUS_BUFFER_EMPTY));
        return;
    }
    CallFossil(port, FN_RECEIVE_WAITING);
    if ((fossilRegisters.AH() & RECEIVE_TIME_OUT_BITS) == RECEIVE_TIME_OUT_BITS) {
        byte = 255;
        ReportError(port, REPORTED(STATUS_TIMED_OUT));
        return;
    }
    byte = fossilRegisters.AL();
    port->LineStatus = fossilRegisters.AH();
}

void FossilPeekByte(Port port, uint8_t& byte, uint16_t n) {
    if (n != 1) {
        byte = 255;
        ReportError(port, REPORTED(STATUS_BAD_ARGUMENT));
        return;
    }
    CallFossil(port, FN_PEEK);
    if (fossilRegisters.ax == NOTHING_TO_PEEK) {
        ReportError(port, REPORTED(STATUS_BUFFER_EMPTY));
        return;
    }
    PortStatus = STATUS_SUCCESS;
    port->LineStatus = fossilRegisters.AH();
    byte = fossilRegisters.AL();
}

// Both sends answer in AX; a waiting send with its status words, AH bit 7
// set when it timed out without taking the byte, a send without wait 0 when
// the byte found no room.
bool SendRefused(bool waits, uint16_t answer) {
    return waits ? (answer & FOSSIL_TIMED_OUT << 8) != 0 : answer == 0;
}

void TakeSendAnswer(Port port, uint16_t answer) {
    port->ModemStatus = static_cast<uint8_t>(answer & 0xFF);
    port->LineStatus = static_cast<uint8_t>(answer >> 8);
}

void FossilPutByte(Port port, uint8_t byte) {
    PortStatus = STATUS_SUCCESS;
    const bool waits = (port->Options & OPT_FOSSIL_WAIT_SEND) != 0;
    CallFossil(port, waits ? FN_SEND_WAITING : FN_SEND_NO_WAIT, byte);
    const uint16_t answer = fossilRegisters.ax;
    if (waits) TakeSendAnswer(port, answer);
    if (SendRefused(waits, answer)) ReportError(port, REPORTED(STATUS_BUFFER_FULL));
}

// The byte at `refused` was refused: the report, then (the error hook may
// change anything) the rest byte by byte while PortStatus stays success.
[[gnu::noinline]] uint16_t SendEachAfterRefusal(Port port, const uint8_t* bytes, uint16_t count, uint16_t refused,
                                                bool waits, uint16_t answer) {
    if (waits) TakeSendAnswer(port, answer);
    ReportError(port, REPORTED(STATUS_BUFFER_FULL));
    uint16_t accepted = refused;
    for (;;) {
        if (PortStatus != STATUS_SUCCESS || ++accepted == count) return accepted;
        FossilPutByte(port, bytes[accepted]);
    }
}

// FossilPutByte for each byte, as the block writes' loop calls it, stopping
// where that loop would (PortStatus no longer success after a byte). The
// mode and the port number are taken once; the status words of a waiting
// send reach the record once, from the last answer, before anything else
// can look at them (the error hook, the caller).
template <bool WAITS>
uint16_t SendEach(Port port, const uint8_t* bytes, uint16_t count) {
    constexpr uint16_t FUNCTION = (WAITS ? FN_SEND_WAITING : FN_SEND_NO_WAIT) << 8;
    const uint16_t portNumber = port->ComIndex;
    const uint8_t* next = bytes;
    const uint8_t* const end = bytes + count;
    uint16_t answer = 0;
    do {
        fossilRegisters.ax = static_cast<uint16_t>(FUNCTION | *next);
        fossilRegisters.dx = portNumber;
        platform::RaiseFossilInterrupt(fossilRegisters);   // pc::Interrupt, the resident's quick send inline
        answer = fossilRegisters.ax;
        if (SendRefused(WAITS, answer)) [[unlikely]]
            return SendEachAfterRefusal(port, bytes, count, static_cast<uint16_t>(next - bytes), WAITS, answer);
        // A hardware interrupt delivered during the call may have set it.
        if (PortStatus != STATUS_SUCCESS) [[unlikely]]
            break;
    } while (++next != end);
    if (WAITS) TakeSendAnswer(port, answer);
    return static_cast<uint16_t>(next - bytes);
}

uint16_t FossilPutBytes(Port port, const uint8_t* bytes, uint16_t count) {
    if (count == 0) return 0;
    return (port->Options & OPT_FOSSIL_WAIT_SEND) != 0 ? SendEach<true>(port, bytes, count)
                                                       : SendEach<false>(port, bytes, count);
}

// ---- Not supported, or nothing to do --------------------------------------------------------

void FossilNotSupported(Port port) { ReportError(port, REPORTED(STATUS_NOT_SUPPORTED)); }
void FossilSetFlowChars(Port port, uint8_t, uint8_t, bool) { FossilNotSupported(port); }
void FossilSetPortAddress(uint8_t, uint16_t, uint8_t, uint8_t) { PortStatus = REPORTED(STATUS_NOT_SUPPORTED); }
void FossilActivatePort(Port, bool) {}
void FossilDeactivatePort(Port, bool) {}
void FossilSavePortState(Port, PortState&) {}
void FossilRestorePortState(Port, const PortState&) {}
void FossilStartTransmit(Port) {}   // never installed; fills the table's slot only

// ---- Flow control -----------------------------------------------------------------------------

uint8_t SoftFlowBits(uint8_t softFlowOptions) {
    return static_cast<uint8_t>(((softFlowOptions & SOFT_OBEY_XOFF) != 0 ? FOSSIL_FLOW_OBEY_XOFF : 0) |
                                ((softFlowOptions & SOFT_SEND_XOFF) != 0 ? FOSSIL_FLOW_SEND_XOFF : 0));
}

void FossilSetHardwareFlow(Port port, bool enable, uint16_t, uint16_t, uint16_t flowOptions) {
    PortStatus = STATUS_SUCCESS;
    if (enable && ((flowOptions & HARD_RTS) == 0 || (flowOptions & HARD_CTS) == 0)) {
        ReportError(port, STATUS_BAD_ARGUMENT);
        return;
    }
    const uint8_t flow = static_cast<uint8_t>((enable ? FOSSIL_FLOW_CTS_RTS : 0) | SoftFlowBits(port->SoftFlowOptions));
    CallFossil(port, FN_FLOW_CONTROL, flow);
    port->HardFlowLines = enable ? 1 : 0;
}

uint8_t FossilHardwareFlowState(Port port) { return port->HardFlowLines == 1 ? 1 : 0; }

void FossilSetSoftwareFlow(Port port, bool enable, uint16_t, uint16_t, uint8_t flowOptions) {
    PortStatus = STATUS_SUCCESS;
    if (!enable) flowOptions = 0;
    const uint8_t flow = static_cast<uint8_t>(SoftFlowBits(flowOptions) | (port->HardFlowLines == 1 ? FOSSIL_FLOW_CTS_RTS : 0));
    CallFossil(port, FN_FLOW_CONTROL, flow);
    port->SoftFlowOptions = flowOptions;
}

uint8_t FossilSoftwareFlowState(Port port) { return port->SoftFlowOptions != 0 ? 1 : 0; }

// ---- Buffers --------------------------------------------------------------------------------

uint16_t Used(uint16_t size, uint16_t freeBytes) {
    return freeBytes < size ? static_cast<uint16_t>(size - freeBytes) : 0;
}

void FossilBufferStatus(Port port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed, uint16_t& outUsed) {
    const DriverInfo info = ReadDriverInfo(port);
    const bool adjust = (port->Options & OPT_FOSSIL_ADJUST) != 0;
    const bool oneShortOfEmpty = info.outputSize != 0 && info.outputFree == info.outputSize - 1;
    inFree = info.inputFree;
    inUsed = Used(info.inputSize, info.inputFree);
    if ((port->Options & OPT_FOSSIL_RAW_FREE) != 0) {
        outFree = adjust && oneShortOfEmpty ? info.outputSize : info.outputFree;
    } else {
        // Callers only learn whether more than 90 percent of the driver's
        // buffer is free (compared exactly: 901 of 1000 is more).
        const bool mostlyFree = info.outputSize != 0 && uint32_t{info.outputFree} * 100 > uint32_t{info.outputSize} * 90;
        outFree = mostlyFree ? FOSSIL_RING_SIZE : 0;
    }
    outUsed = adjust && oneShortOfEmpty ? 0 : Used(info.outputSize, info.outputFree);
}

void FossilFlushBuffers(Port port, bool flushIn, bool flushOut) {
    if (flushIn) CallFossil(port, FN_PURGE_INPUT);
    if (flushOut) CallFossil(port, FN_PURGE_OUTPUT);
}

// ---- Open and close ------------------------------------------------------------------------

void FossilClosePort(Port& port);

uint8_t TakeTableEntry(Port port) {
    for (int entry = FOSSIL_FIRST_TABLE_ENTRY; entry <= OPEN_PORTS_TABLE_SIZE; ++entry) {
        if (OpenPortsTable[static_cast<std::size_t>(entry)] == nullptr) {
            OpenPortsTable[static_cast<std::size_t>(entry)] = port;
            return static_cast<uint8_t>(entry);
        }
    }
    return 0;
}

// Gives up an open that got past initialising the resident driver.
void AbandonOpen(Port& port, uint8_t comIndex, uint16_t status) {
    CallFossil(FN_DEINITIALISE, 0, comIndex);
    if (port != nullptr) {
        if (port->TableSlot != 0) OpenPortsTable[port->TableSlot] = nullptr;
        delete port;
        port = nullptr;
    }
    PortStatus = status;
}

void FossilOpenPortKeepLine(Port& port, uint8_t comIndex, uint16_t, uint16_t) {
    PortStatus = STATUS_SUCCESS;
    port = nullptr;
    fossilRegisters.bx = 0;
    CallFossil(FN_INITIALISE, 0, comIndex);
    if (fossilRegisters.ax != FOSSIL_SIGNATURE) {
        PortStatus = STATUS_NO_FOSSIL;
        return;
    }
    // The resident driver keeps the rings; the record only names their size.
    Port record = NewPortRecord(FossilClosePort, DEFAULT_FOSSIL_OPTIONS);
    if (record == nullptr) {
        AbandonOpen(record, comIndex, STATUS_NO_MEMORY);
        return;
    }
    record->ComIndex = comIndex;
    record->InSize = record->OutSize = FOSSIL_RING_SIZE;
    record->TableSlot = TakeTableEntry(record);
    if (record->TableSlot == 0) {
        AbandonOpen(record, comIndex, STATUS_NO_FREE_SLOT);
        return;
    }
    FossilGetLine(record, record->Baud, record->Parity, record->DataBits, record->StopBits, true);
    port = record;
}

void FossilOpenPort(Port& port, uint8_t comIndex, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits,
                    uint16_t inSize, uint16_t outSize, uint16_t options) {
    FossilOpenPortKeepLine(port, comIndex, inSize, outSize);
    if (port == nullptr) return;
    FossilSetLine(port, baud, parity, dataBits, stopBits);
    if (PortStatus != STATUS_SUCCESS) {
        AbandonOpen(port, comIndex, PortStatus);
        return;
    }
    port->Options = static_cast<uint16_t>(options & ~OPT_INTERNAL);
}

void FossilClosePort(Port& port) {
    if (port == nullptr) return;
    const Port record = port;
    CallFossil(record, FN_DEINITIALISE);
    port = nullptr;   // before the table entry: the variable may be the entry itself
    OpenPortsTable[record->TableSlot] = nullptr;
    delete record;
}

constexpr DriverOperationTable FOSSIL_DRIVER = {
    .OpenPort = FossilOpenPort,
    .OpenPortKeepLine = FossilOpenPortKeepLine,
    .ClosePort = FossilClosePort,
    .SetLine = FossilSetLine,
    .GetLine = FossilGetLine,
    .SetModemLines = FossilSetModemLines,
    .GetModemLines = FossilGetModemLines,
    .GetByte = FossilGetByte,
    .PeekByte = FossilPeekByte,
    .PutByte = FossilPutByte,
    .StartTransmit = FossilStartTransmit,
    .ByteReady = FossilByteReady,
    .TransmitReady = FossilTransmitReady,
    .SendBreak = FossilNotSupported,
    .ActivatePort = FossilActivatePort,
    .DeactivatePort = FossilDeactivatePort,
    .SavePortState = FossilSavePortState,
    .RestorePortState = FossilRestorePortState,
    .ReportPortError = ReportError,
    .ReadLineStatus = FossilReadLineStatus,
    .ReadModemStatus = FossilReadModemStatus,
    .SetHardwareFlow = FossilSetHardwareFlow,
    .HardwareFlowState = FossilHardwareFlowState,
    .SetSoftwareFlow = FossilSetSoftwareFlow,
    .SoftwareFlowState = FossilSoftwareFlowState,
    .SetFlowChars = FossilSetFlowChars,
    .BufferStatus = FossilBufferStatus,
    .FlushBuffers = FossilFlushBuffers,
    .SetPortAddress = FossilSetPortAddress,
};

}  // namespace

void InstallFossilDriver() {
    const auto keptStartTransmit = DriverOperations.StartTransmit;
    DriverOperations = FOSSIL_DRIVER;
    DriverOperations.StartTransmit = keptStartTransmit;
    UsePutBytesLoop(FossilPutByte, FossilPutBytes);
}
