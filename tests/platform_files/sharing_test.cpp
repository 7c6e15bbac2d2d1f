// DOS sharing between opens of one file: the full table of access and deny
// modes across two processes (and between two handles of one process), the
// compatibility-mode rule, and how long a handle's lock lives.

#include <array>
#include <string>
#include <string_view>

#include "platform/dos/dos_files.h"
#include "tests/platform_files/test_support.h"

namespace {

using files_test::HolderProcess;
using files_test::ScratchDirectory;

struct OpenMode {
    uint8_t byte;
    const char* label;
};

// The twelve modes in the order of the table below: deny all, deny write,
// deny read, deny none, each with read, write and read-write access.
constexpr std::array<OpenMode, 12> MODES = {{
    {0x10, "deny-all read"},    {0x11, "deny-all write"},    {0x12, "deny-all read-write"},
    {0x20, "deny-write read"},  {0x21, "deny-write write"},  {0x22, "deny-write read-write"},
    {0x30, "deny-read read"},   {0x31, "deny-read write"},   {0x32, "deny-read read-write"},
    {0x40, "deny-none read"},   {0x41, "deny-none write"},   {0x42, "deny-none read-write"},
}};

// Whether a second open succeeds ('Y') or fails with a sharing violation
// ('.') while the first is held: one row per first open, one column per
// second open, both in the order of MODES.
constexpr std::array<const char*, 12> SECOND_OPEN_SUCCEEDS = {{
    //         second:  deny all, deny write, deny read, deny none;
    //                  each R W RW
    /* deny all   R  */ "... ... ... ...",
    /* deny all   W  */ "... ... ... ...",
    /* deny all   RW */ "... ... ... ...",
    /* deny write R  */ "... Y.. ... Y..",
    /* deny write W  */ "... ... Y.. Y..",
    /* deny write RW */ "... ... ... Y..",
    /* deny read  R  */ "... .Y. ... .Y.",
    /* deny read  W  */ "... ... .Y. .Y.",
    /* deny read  RW */ "... ... ... .Y.",
    /* deny none  R  */ "... YYY ... YYY",
    /* deny none  W  */ "... ... YYY YYY",
    /* deny none  RW */ "... ... ... YYY",
}};

uint16_t ExpectedSecondOpen(std::size_t first, std::size_t second) {
    const std::string_view row = SECOND_OPEN_SUCCEEDS[first];
    const char cell = row[second + second / 3];  // a blank after every three
    return cell == 'Y' ? dos::DOS_OK : dos::DOS_SHARING_VIOLATION;
}

std::string OpenCommand(const OpenMode& mode, const std::string& path) {
    return "open " + std::to_string(mode.byte) + " " + path;
}

// Opens here and closes again at once; the result code of the open.
uint16_t OpenAndCloseHere(const std::string& path, uint8_t mode) {
    dos::Handle handle = dos::NO_HANDLE;
    const uint16_t result = dos::Open(path, mode, handle);
    if (result == dos::DOS_OK) dos::Close(handle);
    return result;
}

class DosSharing : public ::testing::Test {
protected:
    ScratchDirectory scratch;
    std::string path = scratch.Write("SHARED.DAT", "record");
};

TEST_F(DosSharing, AnotherProcessHoldsFirst) {
    HolderProcess holder({"serve"});
    for (std::size_t first = 0; first < MODES.size(); ++first) {
        for (std::size_t second = 0; second < MODES.size(); ++second) {
            ASSERT_EQ(holder.Ask(OpenCommand(MODES[first], path)), "0");
            EXPECT_EQ(OpenAndCloseHere(path, MODES[second].byte), ExpectedSecondOpen(first, second))
                << "held elsewhere " << MODES[first].label << ", opened here " << MODES[second].label;
            ASSERT_EQ(holder.Ask("close"), "ok");
        }
    }
}

TEST_F(DosSharing, ThisProcessHoldsFirst) {
    HolderProcess holder({"serve"});
    for (std::size_t first = 0; first < MODES.size(); ++first) {
        for (std::size_t second = 0; second < MODES.size(); ++second) {
            dos::Handle held = dos::NO_HANDLE;
            ASSERT_EQ(dos::Open(path, MODES[first].byte, held), dos::DOS_OK);
            EXPECT_EQ(holder.Ask(OpenCommand(MODES[second], path)), std::to_string(ExpectedSecondOpen(first, second)))
                << "held here " << MODES[first].label << ", opened elsewhere " << MODES[second].label;
            ASSERT_EQ(holder.Ask("close"), "ok");
            dos::Close(held);
        }
    }
}

TEST_F(DosSharing, TwoHandlesOfOneProcessFollowTheSameTable) {
    for (std::size_t first = 0; first < MODES.size(); ++first) {
        for (std::size_t second = 0; second < MODES.size(); ++second) {
            dos::Handle held = dos::NO_HANDLE;
            ASSERT_EQ(dos::Open(path, MODES[first].byte, held), dos::DOS_OK);
            EXPECT_EQ(OpenAndCloseHere(path, MODES[second].byte), ExpectedSecondOpen(first, second))
                << "first " << MODES[first].label << ", second " << MODES[second].label;
            dos::Close(held);
        }
    }
}

// Compatibility mode counts as deny-write for a read-only open and as deny-all
// for any open that may write.
TEST_F(DosSharing, CompatibilityModeAgainstOtherOpens) {
    struct Case {
        uint8_t first, second;
        uint16_t expected;
    };
    const Case cases[] = {
        {0x00, 0x00, dos::DOS_OK},                   // readers share
        {0x00, 0x40, dos::DOS_OK},                   // a deny-none reader joins a reader
        {0x00, 0x41, dos::DOS_SHARING_VIOLATION},    // no writer while it reads
        {0x40, 0x00, dos::DOS_OK},
        {0x20, 0x00, dos::DOS_OK},
        {0x42, 0x00, dos::DOS_SHARING_VIOLATION},    // it would deny the writer already there
        {0x02, 0x00, dos::DOS_SHARING_VIOLATION},    // a compatibility writer excludes everyone
        {0x02, 0x40, dos::DOS_SHARING_VIOLATION},
        {0x40, 0x02, dos::DOS_SHARING_VIOLATION},
        {0x01, 0x01, dos::DOS_SHARING_VIOLATION},
    };
    HolderProcess holder({"serve"});
    for (const Case& c : cases) {
        ASSERT_EQ(holder.Ask("open " + std::to_string(c.first) + " " + path), "0");
        EXPECT_EQ(OpenAndCloseHere(path, c.second), c.expected)
            << std::hex << "held 0x" << int(c.first) << ", opened 0x" << int(c.second);
        ASSERT_EQ(holder.Ask("close"), "ok");
    }
}

TEST_F(DosSharing, LockSurvivesClosingAnotherHandleOfTheSameFile) {
    HolderProcess holder({"serve"});
    dos::Handle denyingWrite = dos::NO_HANDLE, other = dos::NO_HANDLE;
    ASSERT_EQ(dos::Open(path, dos::OpenModeByte(dos::ACCESS_READ, dos::SHARE_DENY_WRITE), denyingWrite), dos::DOS_OK);
    ASSERT_EQ(dos::Open(path, dos::OpenModeByte(dos::ACCESS_READ, dos::SHARE_DENY_NONE), other), dos::DOS_OK);
    ASSERT_EQ(dos::Close(other), dos::DOS_OK);
    EXPECT_EQ(holder.Ask("open 65 " + path), "32");  // 41h: deny-none write
    ASSERT_EQ(dos::Close(denyingWrite), dos::DOS_OK);
    EXPECT_EQ(holder.Ask("open 65 " + path), "0");
}

TEST_F(DosSharing, LockGoesWhenItsHandleCloses) {
    HolderProcess holder({"serve"});
    ASSERT_EQ(holder.Ask("open 16 " + path), "0");  // 10h: deny-all read
    EXPECT_EQ(OpenAndCloseHere(path, dos::OpenModeByte(dos::ACCESS_READ, dos::SHARE_DENY_NONE)), dos::DOS_SHARING_VIOLATION);
    ASSERT_EQ(holder.Ask("close"), "ok");
    EXPECT_EQ(OpenAndCloseHere(path, dos::OpenModeByte(dos::ACCESS_READ, dos::SHARE_DENY_NONE)), dos::DOS_OK);
}

TEST_F(DosSharing, LockGoesWhenItsProcessIsKilled) {
    HolderProcess holder({"serve"});
    ASSERT_EQ(holder.Ask("open 18 " + path), "0");  // 12h: deny-all read-write
    EXPECT_EQ(OpenAndCloseHere(path, dos::OpenModeByte(dos::ACCESS_READ, dos::SHARE_DENY_NONE)), dos::DOS_SHARING_VIOLATION);
    holder.KillHard();
    EXPECT_EQ(OpenAndCloseHere(path, dos::OpenModeByte(dos::ACCESS_READ, dos::SHARE_DENY_NONE)), dos::DOS_OK);
}

TEST_F(DosSharing, HoldModeSignalsReadinessAndLetsGoAtEndOfInput) {
    HolderProcess holder({"hold", "0x12", path});
    ASSERT_EQ(holder.Receive(), "0");
    EXPECT_EQ(OpenAndCloseHere(path, dos::OpenModeByte(dos::ACCESS_READ, dos::SHARE_DENY_NONE)), dos::DOS_SHARING_VIOLATION);
    holder.EndInput();
    EXPECT_EQ(holder.Receive(), "");  // its output ends when it exits
    EXPECT_EQ(OpenAndCloseHere(path, dos::OpenModeByte(dos::ACCESS_READ, dos::SHARE_DENY_NONE)), dos::DOS_OK);
}

// Two processes racing for the same file with deny-all: never both win.
TEST_F(DosSharing, RacingExclusiveOpensNeverBothSucceed) {
    HolderProcess left({"serve"}), right({"serve"});
    for (int round = 0; round < 200; ++round) {
        left.Send("open 18 " + path);
        right.Send("open 18 " + path);
        const std::string leftResult = left.Receive(), rightResult = right.Receive();
        ASSERT_TRUE(leftResult == "0" || leftResult == "32") << leftResult;
        ASSERT_TRUE(rightResult == "0" || rightResult == "32") << rightResult;
        ASSERT_FALSE(leftResult == "0" && rightResult == "0") << "round " << round;
        ASSERT_EQ(left.Ask("close"), "ok");
        ASSERT_EQ(right.Ask("close"), "ok");
    }
}

TEST_F(DosSharing, CreateLeavesAFileAnotherProcessHoldsIntact) {
    HolderProcess holder({"serve"});
    ASSERT_EQ(holder.Ask("open 64 " + path), "0");  // 40h: deny-none read
    dos::Handle handle = dos::NO_HANDLE;
    EXPECT_EQ(dos::Create(path, 0, handle), dos::DOS_SHARING_VIOLATION);
    EXPECT_EQ(handle, dos::NO_HANDLE);
    EXPECT_EQ(files_test::ReadWhole(path), "record");
}

}  // namespace
