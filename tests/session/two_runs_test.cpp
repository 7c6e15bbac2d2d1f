// Two runs of the program in one process, as a test program makes them: the
// second must start as the first did, whatever the first changed, and an
// open of the first run's exit procedure must not decide how a later open
// shares its file.
#include <gtest/gtest.h>

#include <string>

#include "comm/port.h"
#include "comm/uart_driver.h"
#include "platform/dos/dos_files.h"
#include "runtime/output/macros.h"
#include "runtime/output/print.h"
#include "runtime/runtime_init.h"
#include "runtime/session/caller_session.h"
#include "runtime/session/conference_record.h"
#include "runtime/session/door_lifecycle.h"
#include "runtime/session/host_config.h"
#include "runtime/session/host_files.h"
#include "runtime/session/session_record.h"
#include "runtime/session/session_state.h"
#include "session_fixture.h"

namespace {

// What a run's start leaves in force, seen from inside the run.
struct RunStart {
    bool quietMode = false;
    uint8_t nodeNumber = 0;
    bool dropFileLoaded = false;
    std::string callerName;
    bool pipeCodesOn = true;
    std::string conferenceName;
    std::string messageBasePath;
    ComAddress com1;

    bool operator==(const RunStart&) const = default;
};

RunStart seen;

RunStart StartAsSeen() {
    return {Session.QuietMode,          Session.NodeNumber,
            Session.DropFileLoaded,     CallerName().Str(),
            PipeCodesOn,                CurrentConference.ConferenceName().Str(),
            Session.MessageBasePath.Str(), ComAddresses[0]};
}

// The first run changes what a door run can change on its way: a switch,
// the node, the output road's switches, the conference looked up, and COM1's
// address (as a host configuration's UART override does).
void ChangingRun() {
    InitialiseRuntime();
    StartDoor();
    PipeCodesOn = false;
    LookUpConference(1);
    InstallUartDriver();
    SetPortAddress(0, 0x2E8, 5, 0x0D);
    seen = StartAsSeen();
    EndDoor(0);
}

void PlainRun() {
    InitialiseRuntime();
    StartDoor();
    seen = StartAsSeen();
    EndDoor(0);
}

class TwoRuns : public HostDirectory {
protected:
    void WriteNodeThree() const {
        WriteBytes("PCEDOOR.DA3", Bytes(drop_file::RECORD_SIZE, 0, [](std::vector<uint8_t>& b) {
                       PutText(b, drop_file::USER_NAME.offset, "Node three");
                   }));
        WriteBytes("EXPRESS.CF3", std::vector<uint8_t>(host_config::RECORD_SIZE, 0));
        WriteBytes("CONFER.CFG", Bytes(conference_file::RECORD_SIZE, 0, [](std::vector<uint8_t>& b) {
                       PutText(b, conference_file::CONFERENCE_NAME.offset, "Tech");
                       PutText(b, conference_file::MESSAGE_BASE_DIR.offset, "D:\\MSG\\");
                       b[conference_file::HAS_MESSAGE_BASE.offset] = 1;
                   }));
    }
    void TearDown() override {
        RemoveRuntimeHooks();
        ResetRuntime();
        HostDirectory::TearDown();
    }
};

TEST_F(TwoRuns, TheSecondStartsAsTheFirstDid) {
    WriteNodeThree();
    ASSERT_EQ(RunWithParameters({}, PlainRun), 0);
    const RunStart fresh = seen;

    ASSERT_EQ(RunWithParameters({"-N3", "-Q", "-L"}, ChangingRun), 0);
    const RunStart changed = seen;
    EXPECT_TRUE(changed.quietMode);
    EXPECT_EQ(changed.nodeNumber, 3);
    EXPECT_EQ(changed.callerName, "Node three");
    EXPECT_EQ(changed.conferenceName, "Tech");
    EXPECT_EQ(changed.com1.BaseAddress, 0x2E8);

    ASSERT_EQ(RunWithParameters({}, PlainRun), 0);
    EXPECT_EQ(seen, fresh);
    EXPECT_FALSE(seen.dropFileLoaded);   // node 0 has no drop file
    EXPECT_EQ(seen.com1, DEFAULT_COM_ADDRESSES[0]);
}

// The exit procedure writes the drop file back under deny-all. A later read
// of BBS.DAT (a macro) while another node reads it too must still succeed:
// its own deny-write sharing, not the deny-all of the last open.
TEST_F(TwoRuns, TheDropFileRewriteLeavesNoSharingBehind) {
    WriteBytes("PCEDOOR.DA0", Bytes(drop_file::RECORD_SIZE, 0, [](std::vector<uint8_t>& b) {
                   PutText(b, drop_file::USER_NAME.offset, "Ann Lee");
               }));
    WriteBytes("EXPRESS.CF0", std::vector<uint8_t>(host_config::RECORD_SIZE, 0));
    WriteBytes("BBS.DAT", Bytes(131, 0, [](std::vector<uint8_t>& b) { b[0] = 77; }));
    ASSERT_EQ(RunWithParameters({"-L", "-T"}, PlainRun), 0);
    ASSERT_TRUE(seen.dropFileLoaded);

    dos::Handle otherNode = dos::NO_HANDLE;
    ASSERT_EQ(dos::Open(HostFile("BBS.DAT").string(), OpenModeOf(dos::ACCESS_READ, dos::SHARE_DENY_NONE), otherNode),
              dos::DOS_OK);
    Text calls("@TOTALSCALLS@");
    ExpandMacros(calls);
    dos::Close(otherNode);
    EXPECT_EQ(calls.Str(), "77");
}

}  // namespace
