// ShellOut: the interactive command processor with the door swapped out and
// the environment copy (with the PROMPT the hotkey sets) passed; with a
// caller's port open, the port saved and released around the child and
// taken back.

#include <filesystem>

#include "comm/port.h"
#include "tests/shell/shell_fixture.h"

namespace {

using shell_test::ReadWhole;
using shell_test::ScopedSetting;
using shell_test::ShellWorld;

class ShellingOut : public ShellWorld {};

TEST_F(ShellingOut, RunsTheCommandProcessorWithThePrompt) {
    const std::string out = Program("BIN/COMMAND.COM", "echo \"$PROMPT [$*]\" > \"$OUT\"");
    ScopedSetting comspec{"DOS_COMSPEC", "C:\\BIN\\COMMAND.COM /E:1024"};
    PutEnv("PROMPT=Type EXIT to return$_$p$g");
    const std::vector<uint8_t> before = fakeDos->Conventional();
    ShellOut();
    EXPECT_EQ(ReadWhole(out), "Type EXIT to return$_$p$g [/E:1024]\n");
    EXPECT_EQ(LastSwapMethod(), SWAP_TO_EMS);
    EXPECT_EQ(fakeDos->LastExec().mainBlockParagraphs, RESIDENT_PARAGRAPHS + (EnvironmentBlock().size() + 15) / 16);
    EXPECT_EQ(fakeDos->Conventional(), before);
    EXPECT_EQ(fakeDos->EmsPagesInUse(), 0);
}

// The port's operations as the shell uses them, with whether the child had
// run at each.
std::vector<std::string> portCalls;
std::string childMark;

void Note(const char* call) {
    portCalls.push_back(std::string(call) + (std::filesystem::exists(childMark) ? " after" : " before"));
}
void SaveState(Port, PortState& state) {
    state.ModemControl = 0x0B;
    Note("save");
}
void Deactivate(Port, bool restoreVector) { Note(restoreVector ? "deactivate+vector" : "deactivate"); }
void RestoreState(Port, const PortState& state) { Note(state.ModemControl == 0x0B ? "restore saved" : "restore other"); }
void Activate(Port, bool setVector) { Note(setVector ? "activate+vector" : "activate"); }

// Installs the four port hand-over operations above; returns the table as it was.
DriverOperationTable NotePortHandOver() {
    const DriverOperationTable saved = DriverOperations;
    DriverOperations.SavePortState = SaveState;
    DriverOperations.DeactivatePort = Deactivate;
    DriverOperations.RestorePortState = RestoreState;
    DriverOperations.ActivatePort = Activate;
    return saved;
}

TEST_F(ShellingOut, ReleasesThePortAroundTheChild) {
    childMark = Program("BIN/COMMAND.COM", "touch \"$OUT\"");
    const DriverOperationTable saved = NotePortHandOver();
    PortRecord record;
    OpenPortsTable[1] = &record;  // as the driver's open leaves it
    portCalls.clear();
    ShellOut();
    OpenPortsTable[1] = nullptr;
    DriverOperations = saved;
    EXPECT_EQ(portCalls, (std::vector<std::string>{"save before", "deactivate+vector before", "restore saved after",
                                                   "activate+vector after"}));
}

// The UART still shifting out the door's last text: ShellOut waits for it
// while the caller is there, and not at all once the carrier is gone.
int busyReads = 0;
bool carrier = false;
uint8_t LineStatus(Port) {
    Note(busyReads > 0 ? "busy" : "empty");
    return busyReads-- > 0 ? 0 : LINE_TRANSMITTER_EMPTY;
}
uint8_t ModemStatus(Port) { return carrier ? MODEM_DCD : 0; }

TEST_F(ShellingOut, LetsTheLastOutputGoBeforeReleasingThePort) {
    struct Case {
        bool carrier;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {true, {"busy before", "busy before", "empty before", "save before", "deactivate+vector before"}},
        {false, {"save before", "deactivate+vector before"}},
    };
    childMark = Program("BIN/COMMAND.COM", "touch \"$OUT\"");
    const DriverOperationTable saved = NotePortHandOver();
    DriverOperations.ReadLineStatus = LineStatus;
    DriverOperations.ReadModemStatus = ModemStatus;
    for (const Case& c : cases) {
        std::filesystem::remove(childMark);
        PortRecord record;
        OpenPortsTable[1] = &record;
        carrier = c.carrier;
        busyReads = 2;
        portCalls.clear();
        ShellOut();
        OpenPortsTable[1] = nullptr;
        portCalls.resize(std::min(portCalls.size(), c.calls.size()));
        EXPECT_EQ(portCalls, c.calls) << "carrier " << c.carrier;
    }
    DriverOperations = saved;
}

}  // namespace
