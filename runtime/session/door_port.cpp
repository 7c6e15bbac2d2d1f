#include "runtime/session/door_port.h"

#include "comm/modem.h"
#include "comm/port.h"
#include "runtime/output/local_console.h"
#include "runtime/session/door_lifecycle.h"
#include "runtime/session/session_state.h"

namespace {

constexpr uint16_t PORT_BUFFER_SIZE = 5000;
constexpr uint8_t EXIT_NO_CARRIER = 99;

}  // namespace

void PortErrorExit(uint8_t level, const Text& message) {
    LocalWrite("\r\n");
    LocalWrite(message + '\x07');
    LocalWrite("\r\n");
    LocalWrite(Text("Error code: ") + DecimalText(level) + "\r\n");
    EndDoor(level);
}

// Opens the caller's port with the line as the host left it. The serial
// drivers are installed by their own modules; with none installed the open
// reports that no driver is there and the run ends with that port error.
void OpenDoorPort() {
    Session.Port = nullptr;
    Session.UseUart = Session.Record.PortDriver() != 3;
    Session.CarrierCheck = true;
    const uint8_t comIndex = static_cast<uint8_t>(Session.Record.ComPort() - 1);
    OpenPortKeepLine(Session.Port, comIndex, PORT_BUFFER_SIZE, PORT_BUFFER_SIZE);
    if (PortStatus != 0) PortErrorExit(static_cast<uint8_t>(PortStatus % 256), "Failed to open port...");
    if (Session.CarrierCheck && !CarrierDetect(Session.Port)) PortErrorExit(EXIT_NO_CARRIER, "No carrier...");
    SetDTR(Session.Port, true);
    SetRTS(Session.Port, true);
    CreateModem(Session.Modem, Session.Port);
    if (PortOptionsSet(Session.Port, OPT_DROP_DTR_AT_CLOSE)) ClearPortOptions(Session.Port, OPT_DROP_DTR_AT_CLOSE);
}

void CloseDoorPort() {
    if (Session.LocalMode || Session.Port == nullptr) return;
    FlushInput(Session.Port);
    ClosePort(Session.Port);
    Session.CarrierCheck = false;
    FreeModem(Session.Modem);
}
