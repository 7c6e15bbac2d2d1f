// A caller who stops reading while the door sends: the port has no room, and
// the wait for it must still end the call by the time limit, the inactivity
// time-out or carrier loss, through the normal ending (one hang-up, exit
// level as in a key wait), instead of holding the node for ever. The clock
// runs 200 times fast, so a minute passes in 0.3 s.
#include "platform/program.h"
#include "runtime/output/output_primitives.h"
#include "tests/supervision/key_fixture.h"

namespace {

class StalledSendTest : public FastClockKeyTest {};

TEST_F(StalledSendTest, TheWatchesEndACallWhoseOutputCannotLeave) {
    struct Case {
        const char* what;
        int16_t minutes;          // the caller's time; 0: not watched
        bool carrierGoes;         // carrier falls during the stall
        bool insideKeyWait;       // the stall comes in a key wait's warning
        int level;
        const char* localText;
        int earliest, latest;     // emulated seconds from the start to the end
        bool hungUp;
    };
    const Case cases[] = {
        {"the time limit runs out", 1, false, false, 0, TIME_EXPIRED_MESSAGE, 59, 66, true},
        {"nothing leaves for three minutes", 0, false, false, 0, "MORVAK: Inactivity occured at", 180, 186, true},
        {"a key wait's warning stalls: its count goes on", 0, false, true, 0, "MORVAK: Inactivity occured at",
         180, 186, true},
        {"the caller hangs up with the line held", 0, true, false, 99, "No carrier..., Exiting with error level 99.",
         0, 10, false},
    };
    for (const Case& c : cases) {
        SetUp();
        GoRemote();
        if (c.minutes > 0) GiveCallerMinutes(c.minutes);
        int stalledPolls = 0;
        callerLine.room = [&] {
            if (c.insideKeyWait && SecondsSinceStart() < 119) return true;
            if (c.carrierGoes && ++stalledPolls == 20) callerLine.carrier = false;
            return false;
        };
        const std::optional<int> level = EndLevelOf([&] {
            if (c.insideKeyWait) GetKey();
            for (;;) SendByte('x');
        });
        const int32_t endedAt = SecondsSinceStart();
        EXPECT_EQ(level, c.level) << c.what;
        EXPECT_GE(endedAt, c.earliest) << c.what;
        EXPECT_LE(endedAt, c.latest) << c.what;
        EXPECT_TRUE(ScreenHolds(c.localText)) << c.what;
        const std::vector<bool> dtr = c.hungUp ? std::vector<bool>{false, true} : std::vector<bool>{};
        EXPECT_EQ(callerLine.dtrLevels, dtr)
            << c.what << ": hung up once, or left to the host";
        EXPECT_EQ(callerLine.sent, "") << c.what << ": nothing is forced onto a full line";
        TearDown();
    }
}

TEST_F(StalledSendTest, OutputWaitsForRoomThatComesBackInTime) {
    GoRemote();
    GiveCallerMinutes(30);
    callerLine.room = [&] { return SecondsSinceStart() >= 100; };
    Print("late but whole");
    EXPECT_EQ(callerLine.sent, "late but whole");
    EXPECT_GE(SecondsSinceStart(), 100);
}

bool exitProcedureFinished = false;

void SendFromTheExitChain() {
    for (int i = 0; i < 50; ++i) SendByte('x');
    exitProcedureFinished = true;
}

// A stall inside the exit procedures (a run-time error report to a caller
// who stopped reading) must not end the run a second time and cut them
// short: they finish, and what cannot leave is dropped.
TEST_F(StalledSendTest, TheExitProceduresFinishWhenTheirOutputCannotLeave) {
    GoRemote();
    callerLine.room = [] { return false; };
    exitProcedureFinished = false;
    char name[] = "door";
    char* argv[] = {name, nullptr};
    const int level = dos::RunProgram(1, argv, [] {
        dos::SetExitProc(SendFromTheExitChain);
        dos::Halt(7);
    });
    EXPECT_TRUE(exitProcedureFinished);
    EXPECT_EQ(level, 7);
    EXPECT_GE(SecondsSinceStart(), 180) << "the stall was waited out first";
    EXPECT_TRUE(callerLine.dtrLevels.empty()) << "no second ending, no hang-up";
    EXPECT_EQ(callerLine.sent, "");
}

// A finished run must leave nothing that keeps the next call's watches
// quiet: the ending flag once stayed up after RunProgram, and a stalled call
// after it was never ended. Both orders run here, in one process; the send
// loop gives up after 400 emulated seconds instead of spinning for ever.
TEST_F(StalledSendTest, AFinishedRunLeavesTheNextCallsWatchesOn) {
    auto stalledCallEnds = [&](const char* when) {
        ResetKeyInput();   // what the runtime's start does; the program's state is left as it is
        NewTimerSecs(sinceStart_, 0);
        GoRemote();
        callerLine.room = [] { return false; };
        const std::optional<int> level = EndLevelOf([&] {
            while (SecondsSinceStart() < 400) SendByte('x');
        });
        EXPECT_EQ(level, 0) << when << ": the inactivity watch ends the call";
        EXPECT_TRUE(ScreenHolds("MORVAK: Inactivity occured at")) << when;
        callerLine.room = nullptr;
    };
    stalledCallEnds("before any run");
    char name[] = "door";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(dos::RunProgram(1, argv, [] {
        dos::SetExitProc([] { Print("exit procedure"); });
        dos::Halt(7);
    }), 7);
    EXPECT_FALSE(dos::ExitChainRunning());
    stalledCallEnds("after a run whose exit procedures finished");
}

}  // namespace
