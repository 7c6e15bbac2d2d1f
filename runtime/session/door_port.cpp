#include "runtime/session/door_port.h"

#include "base/exit_levels.h"
#include "comm/fossil_driver.h"
#include "comm/modem.h"
#include "comm/port.h"
#include "comm/port_waits.h"
#include "comm/status_codes.h"
#include "comm/uart_driver.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/pc_bus.h"
#include "runtime/output/local_console.h"
#include "runtime/session/caller_session.h"
#include "runtime/session/door_lifecycle.h"
#include "runtime/session/ending_report.h"
#include "runtime/session/session_state.h"

namespace {

constexpr uint16_t PORT_BUFFER_SIZE = 5000;
constexpr uint16_t DRAIN_TICKS = 10;

}  // namespace

void PortErrorExit(uint8_t level, const Text& message) {
    LocalWrite("\r\n");
    LocalWrite(message + '\x07');
    LocalWrite("\r\n");
    LocalWrite(Text("Error code: ") + DecimalText(level) + "\r\n");
    ReportEnding(message + " COM" + DecimalText(DoorComPort()) + ", error code " + DecimalText(level),
                 level);
    EndDoor(level);
}

namespace {

constexpr uint16_t HARD_FLOW_STOP_AT = 4000;
constexpr uint16_t HARD_FLOW_RESUME_AT = 500;
constexpr uint16_t HARD_FLOW_OPTIONS = 10;       // RTS follows the receive ring; sending waits on CTS
constexpr uint16_t FOSSIL_PORT_OPTIONS = OPT_FOSSIL_WAIT_SEND | OPT_FOSSIL_ADJUST;
constexpr uint8_t FIFO_TRIGGER_LEVEL = 8;

void InstallDriverForDropFile() {
    if (DoorPortUsesFossil()) {
        InstallFossilDriver();
        Session.UseUart = false;
    } else {
        InstallUartDriver();
        Session.UseUart = true;
    }
}

// The host configuration may move the port to another address and IRQ. IRQ
// 1 and IRQs above 15 have no standard vector, so such an override is left
// alone and the port's standard address is used.
void ApplyAddressOverride(uint8_t comIndex) {
    const uint8_t irq = Session.Host.UartIrq();
    const uint16_t base = Session.Host.UartBase();
    if (irq == 0 || base == 0 || irq == 1 || irq > 15) return;
    SetPortAddress(comIndex, base, irq, pc::IrqVector(irq));
}

void EnableFifoIfOff(uint8_t comIndex) {
    const uint16_t base = ComAddresses[comIndex].BaseAddress;
    if (!FifoEnabled(base)) SetFifo(base, true, FIFO_TRIGGER_LEVEL);
}

}  // namespace

// Opens the caller's port with the driver the drop file asks for and the line
// as the host left it; keeps DTR up at close so the caller stays connected
// for the host. A COM port outside COM1..COM8 names no port: the run ends as
// for a port that cannot be opened.
void OpenDoorPort() {
    Session.Port = nullptr;
    InstallDriverForDropFile();
    Session.CarrierCheck = true;
    const int comNumber = DoorComPort();
    if (comNumber < 1 || comNumber > pc::COM_PORT_COUNT)
        PortErrorExit(static_cast<uint8_t>(STATUS_BAD_ARGUMENT % 256), "Failed to open port...");
    const auto comIndex = static_cast<uint8_t>(comNumber - 1);
    if (Session.UseUart) {
        ApplyAddressOverride(comIndex);
        EnableFifoIfOff(comIndex);
    }
    OpenPortKeepLine(Session.Port, comIndex, PORT_BUFFER_SIZE, PORT_BUFFER_SIZE);
    if (PortStatus != 0) PortErrorExit(static_cast<uint8_t>(PortStatus % 256), "Failed to open port...");
    if (Session.CarrierCheck && !CarrierDetect(Session.Port)) PortErrorExit(EXIT_NO_CARRIER, "No carrier...");
    if (!Session.UseUart) SetPortOptions(Session.Port, FOSSIL_PORT_OPTIONS);
    SetDTR(Session.Port, true);
    SetRTS(Session.Port, true);
    EnableHardwareFlow(Session.Port, HARD_FLOW_STOP_AT, HARD_FLOW_RESUME_AT, HARD_FLOW_OPTIONS);
    CreateModem(Session.Modem, Session.Port);
    if (PortOptionsSet(Session.Port, OPT_DROP_DTR_AT_CLOSE)) ClearPortOptions(Session.Port, OPT_DROP_DTR_AT_CLOSE);
}

// Lets unsent output go (at most DRAIN_TICKS) while the caller is still
// there, then closes the port without dropping DTR.
void CloseDoorPort() {
    if (Session.LocalMode || Session.Port == nullptr) return;
    if (CarrierDetect(Session.Port) && !TransmitterEmpty(Session.Port)) DrainOutput(Session.Port, DRAIN_TICKS);
    FlushInput(Session.Port);
    ClosePort(Session.Port);
    Session.CarrierCheck = false;
    FreeModem(Session.Modem);
}
