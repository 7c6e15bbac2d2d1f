#include "runtime/session/caller_session.h"

#include "runtime/session/session_state.h"

namespace {

constexpr uint8_t FOSSIL_PORT_DRIVER = 3;

bool FromTextFile() { return Session.FromTextDropFile; }

}  // namespace

Text CallerName() { return FromTextFile() ? Session.Caller.ShownName() : Session.Record.UserName(); }
Text CallerCity() { return FromTextFile() ? Session.Caller.City : Session.Record.GetText(drop_file::LOCATION); }

uint16_t CallerSecurityLevel() {
    return FromTextFile() ? Session.Caller.SecurityLevel : Session.Record.GetWord(drop_file::SECURITY_LEVEL);
}

void SetCallerSecurityLevel(uint16_t level) {
    if (FromTextFile()) {
        Session.Caller.SecurityLevel = level;
    } else {
        Session.Record.SetWord(drop_file::SECURITY_LEVEL, level);
    }
}

int16_t CallerMinutesAtStart() {
    return static_cast<int16_t>(FromTextFile() ? Session.Caller.MinutesLeft : Session.Record.TimeLeft());
}

uint16_t CallerNode() { return FromTextFile() ? Session.Caller.Node : Session.Record.GetByte(drop_file::NODE); }
int32_t CallerBaudRate() { return FromTextFile() ? Session.Caller.BaudRate : Session.Record.GetLong(drop_file::BAUD_RATE); }
Text BoardName() { return FromTextFile() ? Session.Caller.BoardName : Session.Host.BoardName(); }
Text SysopName() { return FromTextFile() ? Session.Caller.SysopName : Session.Host.SysopName(); }

uint16_t CallerScreenRows() {
    return FromTextFile() ? Session.Caller.ScreenRows : Session.Record.GetWord(drop_file::SCREEN_LENGTH);
}

int DoorComPort() {
    return FromTextFile() ? Session.Caller.DoorComPort : Session.Record.ComPort();
}

bool DoorPortUsesFossil() { return !FromTextFile() && Session.Record.PortDriver() == FOSSIL_PORT_DRIVER; }
