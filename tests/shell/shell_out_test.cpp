// ShellOut in local mode: the interactive command processor with the door
// swapped out, the environment copy (with the PROMPT the hotkey sets) passed.

#include "runtime/session/session_state.h"
#include "tests/shell/shell_fixture.h"

namespace {

using shell_test::ReadWhole;
using shell_test::ScopedSetting;
using shell_test::ShellWorld;

class ShellOutLocal : public ShellWorld {
protected:
    void SetUp() override {
        ShellWorld::SetUp();
        ResetSession();
        Session.LocalMode = true;
    }
    void TearDown() override {
        ResetSession();
        ShellWorld::TearDown();
    }
};

TEST_F(ShellOutLocal, RunsTheCommandProcessorWithThePrompt) {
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

}  // namespace
