#include "comm/port.h"

#include <new>

#include "platform/program.h"

namespace {

// The null driver: every operation reports that no driver is installed and
// hands back zeros, so a call made before a driver is installed is a
// reported failure, never a jump through an empty slot.
void NoDriver() { PortStatus = STATUS_NO_DRIVER; }

void NullOpenPort(Port&, uint8_t, int32_t, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t, uint16_t) { NoDriver(); }
void NullOpenPortKeepLine(Port&, uint8_t, uint16_t, uint16_t) { NoDriver(); }
void NullClosePort(Port&) { NoDriver(); }
void NullSetLine(Port, int32_t, uint8_t, uint8_t, uint8_t) { NoDriver(); }
void NullGetLine(Port, int32_t& baud, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits, bool) {
    baud = 0;
    parity = dataBits = stopBits = 0;
    NoDriver();
}
void NullSetModemLines(Port, bool, bool) { NoDriver(); }
void NullGetModemLines(Port, bool& dtr, bool& rts) {
    dtr = rts = false;
    NoDriver();
}
void NullGetByte(Port, uint8_t& byte) {
    byte = 0;
    NoDriver();
}
void NullPeekByte(Port, uint8_t& byte, uint16_t) {
    byte = 0;
    NoDriver();
}
void NullPutByte(Port, uint8_t) { NoDriver(); }
void NullStartTransmit(Port) { NoDriver(); }
bool NullByteReady(Port) { NoDriver(); return false; }
bool NullTransmitReady(Port) { NoDriver(); return false; }
void NullSendBreak(Port) { NoDriver(); }
void NullActivatePort(Port, bool) { NoDriver(); }
void NullDeactivatePort(Port, bool) { NoDriver(); }
void NullSavePortState(Port, PortState& state) {
    state = PortState{};
    NoDriver();
}
void NullRestorePortState(Port, const PortState&) { NoDriver(); }
void NullReportPortError(Port, uint16_t) { NoDriver(); }
uint8_t NullReadLineStatus(Port) { NoDriver(); return 0; }
uint8_t NullReadModemStatus(Port) { NoDriver(); return 0; }
void NullSetHardwareFlow(Port, bool, uint16_t, uint16_t, uint16_t) { NoDriver(); }
uint8_t NullHardwareFlowState(Port) { NoDriver(); return 0; }
void NullSetSoftwareFlow(Port, bool, uint16_t, uint16_t, uint8_t) { NoDriver(); }
uint8_t NullSoftwareFlowState(Port) { NoDriver(); return 0; }
void NullSetFlowChars(Port, uint8_t, uint8_t, bool) { NoDriver(); }
void NullBufferStatus(Port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed, uint16_t& outUsed) {
    inFree = outFree = inUsed = outUsed = 0;
    NoDriver();
}
void NullFlushBuffers(Port, bool, bool) { NoDriver(); }
void NullSetPortAddress(uint8_t, uint16_t, uint8_t, uint8_t) { NoDriver(); }

constexpr DriverOperationTable NULL_DRIVER = {
    NullOpenPort,        NullOpenPortKeepLine, NullClosePort,         NullSetLine,
    NullGetLine,         NullSetModemLines,    NullGetModemLines,     NullGetByte,
    NullPeekByte,        NullPutByte,          NullStartTransmit,     NullByteReady,
    NullTransmitReady,   NullSendBreak,        NullActivatePort,      NullDeactivatePort,
    NullSavePortState,   NullRestorePortState, NullReportPortError,   NullReadLineStatus,
    NullReadModemStatus, NullSetHardwareFlow,  NullHardwareFlowState, NullSetSoftwareFlow,
    NullSoftwareFlowState, NullSetFlowChars,   NullBufferStatus,      NullFlushBuffers,
    NullSetPortAddress,
};

dos::ExitProcedure previousExitProc = nullptr;

void PortLayerExitProc() {
    dos::SetExitProc(previousExitProc);
    CloseOpenPorts();
}

uint16_t WithoutInternal(uint16_t bits) { return static_cast<uint16_t>(bits & ~OPT_INTERNAL); }

}  // namespace

uint16_t PortStatus = STATUS_SUCCESS;
DriverOperationTable DriverOperations = NULL_DRIVER;
std::array<Port, OPEN_PORTS_TABLE_SIZE + 1> OpenPortsTable{};

const DriverOperationTable& NullDriverOperations() { return NULL_DRIVER; }

void InstallNullDriver() { DriverOperations = NULL_DRIVER; }

void InitialisePortLayer() {
    InstallNullDriver();
    OpenPortsTable.fill(nullptr);
    PortStatus = STATUS_SUCCESS;
    previousExitProc = dos::ExitProc();
    dos::SetExitProc(PortLayerExitProc);
}

void CloseOpenPorts() {
    for (Port& entry : OpenPortsTable) {
        if (entry != nullptr && entry->CloseProc != nullptr) entry->CloseProc(entry);
    }
}

void FlushInput(Port port) { FlushBuffers(port, true, false); }
void FlushOutput(Port port) { FlushBuffers(port, false, true); }

uint16_t InBufferUsed(Port port) {
    uint16_t inFree, outFree, inUsed, outUsed;
    BufferStatus(port, inFree, outFree, inUsed, outUsed);
    return inUsed;
}

uint16_t OutBufferUsed(Port port) {
    uint16_t inFree, outFree, inUsed, outUsed;
    BufferStatus(port, inFree, outFree, inUsed, outUsed);
    return outUsed;
}

uint16_t OutBufferFree(Port port) {
    uint16_t inFree, outFree, inUsed, outUsed;
    BufferStatus(port, inFree, outFree, inUsed, outUsed);
    return outFree;
}

void EnableHardwareFlow(Port port, uint16_t stopAt, uint16_t resumeAt, uint16_t flowOptions) {
    SetHardwareFlow(port, true, stopAt, resumeAt, flowOptions);
}

void SetDTR(Port port, bool on) { SetModemLines(port, on, (port->ModemControl & MODEM_CONTROL_RTS) != 0); }
void SetRTS(Port port, bool on) { SetModemLines(port, (port->ModemControl & MODEM_CONTROL_DTR) != 0, on); }

// The image is refreshed first, then trimmed to keepMask, so a change bit
// reported here is cleared only when the caller asks for it.
uint8_t CheckModemStatus(Port port, uint8_t keepMask) {
    const uint8_t status = ReadModemStatus(port);
    port->ModemStatus = status;
    port->ModemStatus &= keepMask;
    return status;
}

bool CarrierDetect(Port port) { return (CheckModemStatus(port, 0xFF) & MODEM_DCD) != 0; }

bool TransmitterEmpty(Port port) { return (ReadLineStatus(port) & LINE_TRANSMITTER_EMPTY) != 0; }

void SetAbortCheck(Port port, PortAbortCheck check) { port->AbortCheck = check; }

void SetPortOptions(Port port, uint16_t bits) { port->Options |= WithoutInternal(bits); }
void ClearPortOptions(Port port, uint16_t bits) {
    port->Options = static_cast<uint16_t>(port->Options & ~WithoutInternal(bits));
}
bool PortOptionsSet(Port port, uint16_t bits) { return (port->Options & bits) == bits; }

void ReportPortErrorThroughHook(Port port, uint16_t code) {
    PortStatus = code;
    if (port->ErrorHook != nullptr) {
        uint16_t hookCode = code;
        port->ErrorHook(port->ErrorHookData, hookCode);
    }
    if (port->ErrorsWithoutClass) PortStatus = BaseStatus(PortStatus);
}

Port NewPortRecord(PortCloseProcedure close, uint16_t options) {
    const Port port = new (std::nothrow) PortRecord{};
    if (port == nullptr) return nullptr;
    port->CloseProc = close;
    port->Options = options;
    return port;
}
