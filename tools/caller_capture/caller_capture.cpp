// caller_capture: runs the door exactly as a host would start it, with the
// caller's port replaced by a recorder, and writes every byte the caller
// would receive to standard output. The run must be remote (the drop file's
// LocalFlag 0 and a host configuration present); a key is typed for it so
// it ends on its own. Used to check the caller's screen with an independent
// terminal emulator and to draw pictures of it.
//
//   cd DOORDIR && PCEXPRESS=HOSTDIR caller_capture -N1 > screen.ans
#include <cstdio>
#include <string>

#include "comm/port.h"
#include "door/door_main.h"
#include "platform/keyboard.h"
#include "platform/program.h"
#include "runtime/runtime_init.h"

namespace {

std::string received;
PortRecord recorderPort{};

void RecorderOpen(Port& port, uint8_t, uint16_t, uint16_t) {
    PortStatus = 0;
    recorderPort.ModemStatus = MODEM_DCD | MODEM_CTS | MODEM_DSR;
    port = &recorderPort;
}
void RecorderClose(Port& port) { port = nullptr; }
void RecorderPut(Port, uint8_t byte) { received.push_back(static_cast<char>(byte)); }
bool RecorderReady(Port) { return true; }
bool RecorderNoByte(Port) { return false; }
uint8_t RecorderModemStatus(Port) { return recorderPort.ModemStatus; }
uint8_t RecorderLineStatus(Port) { return LINE_TRANSMITTER_EMPTY | LINE_HOLDING_EMPTY; }

void InstallRecorder() {
    DriverOperations = NullDriverOperations();
    DriverOperations.OpenPortKeepLine = RecorderOpen;
    DriverOperations.ClosePort = RecorderClose;
    DriverOperations.PutByte = RecorderPut;
    DriverOperations.TransmitReady = RecorderReady;
    DriverOperations.ByteReady = RecorderNoByte;
    DriverOperations.ReadModemStatus = RecorderModemStatus;
    DriverOperations.ReadLineStatus = RecorderLineStatus;
}

void CaptureSession() {
    InitialiseRuntime();
    InstallRecorder();
    pc::PushKey(' ');
    RunDoorSession();
}

}  // namespace

int main(int argc, char** argv) {
    const int level = dos::RunProgram(argc, argv, CaptureSession);
    std::fwrite(received.data(), 1, received.size(), stdout);
    return level;
}
