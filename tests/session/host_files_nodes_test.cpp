// Host files shared with other nodes: a separate process holds the file the
// way another node's host or door would, and the readers here must respect
// its sharing mode.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "runtime/output/macros.h"
#include "runtime/session/host_files.h"
#include "session_fixture.h"

namespace {

// The helper is built into the build directory (older layouts: beside the
// test program).
std::string HolderProgram() {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    for (const std::filesystem::path& dir :
         {std::filesystem::path(MORVAK_BIN_DIR), self.parent_path(), std::filesystem::path(MORVAK_BIN_DIR) / "tests"}) {
        if (std::filesystem::exists(dir / "host_file_holder")) return (dir / "host_file_holder").string();
    }
    return "host_file_holder";
}

// A running host_file_holder: the constructor returns once the other
// process holds the file (or failed to); it lets go when released or destroyed.
class OtherNode {
public:
    // With `seconds`, the other node lets go by itself after that long.
    OtherNode(const std::string& name, uint8_t mode, const char* seconds = nullptr) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
        const std::string program = HolderProgram();
        const std::string modeText = std::to_string(mode);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(toChild[0], STDIN_FILENO);
            dup2(fromChild[1], STDOUT_FILENO);
            close(toChild[1]);
            close(fromChild[0]);
            execl(program.c_str(), program.c_str(), name.c_str(), modeText.c_str(), seconds, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        release_ = toChild[1];
        char reply[32] = {};
        const ssize_t got = read(fromChild[0], reply, sizeof reply - 1);
        if (got > 0) reply_.assign(reply, static_cast<std::size_t>(got));
        close(fromChild[0]);
    }
    ~OtherNode() { Release(); }
    bool Holds() const { return reply_ == "held\n"; }
    // Closes the holder's input and waits until it has closed the file and ended.
    void Release() {
        if (release_ >= 0) close(release_);
        release_ = -1;
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    std::string reply_;
};

using OtherNodes = HostDirectory;

std::vector<uint8_t> DropRecordNamed(const std::string& name) {
    return Bytes(drop_file::RECORD_SIZE, 0, [&](std::vector<uint8_t>& b) { PutText(b, 0, name); });
}

TEST_F(OtherNodes, DenyAllInAnotherProcessMakesEveryAttemptFail) {
    WriteBytes("PCEDOOR.DA4", DropRecordNamed("Held elsewhere"));
    WriteBytes("EXPRESS.CF4", std::vector<uint8_t>(host_config::RECORD_SIZE, 4));
    SetUpHostPath();
    Session.NodeNumber = 4;
    {
        OtherNode drop(HostFile("PCEDOOR.DA4").string(), OpenModeOf(dos::ACCESS_READ_WRITE, dos::SHARE_DENY_ALL));
        OtherNode config(HostFile("EXPRESS.CF4").string(), OpenModeOf(dos::ACCESS_READ_WRITE, dos::SHARE_DENY_ALL));
        ASSERT_TRUE(drop.Holds());
        ASSERT_TRUE(config.Holds());
        ReadDropFile();
        ReadHostConfig();
        EXPECT_FALSE(Session.DropFileLoaded);
        EXPECT_FALSE(Session.HostConfigLoaded);
        EXPECT_EQ(Session.Record.UserName(), "");
    }
    ReadDropFile();
    ReadHostConfig();
    EXPECT_TRUE(Session.DropFileLoaded);
    EXPECT_TRUE(Session.HostConfigLoaded);
    EXPECT_EQ(Session.Record.UserName(), "Held elsewhere");
}

// Another node's host writing the file for up to two seconds is waited out
// by the 21 attempts, also when the emulated clock runs fast.
TEST_F(OtherNodes, AHoldOfTwoSecondsIsWaitedOut) {
    WriteBytes("PCEDOOR.DA2", DropRecordNamed("Waited for"));
    SetUpHostPath();
    SetClock("2026-12-24 22:00:00*60");
    Session.NodeNumber = 2;
    OtherNode host(HostFile("PCEDOOR.DA2").string(), OpenModeOf(dos::ACCESS_READ_WRITE, dos::SHARE_DENY_ALL), "2");
    ASSERT_TRUE(host.Holds());
    ReadDropFile();
    EXPECT_TRUE(Session.DropFileLoaded);
    EXPECT_EQ(Session.Record.UserName(), "Waited for");
}

TEST_F(OtherNodes, ReadersThatAllowWritingDoNotBlockButWritersDo) {
    WriteBytes("PCEDOOR.DA0", DropRecordNamed("Shared"));
    SetUpHostPath();
    {
        // Another door reading it with deny none: our deny-write read goes ahead.
        OtherNode reader(DropFileName().Str(), OpenModeOf(dos::ACCESS_READ, dos::SHARE_DENY_NONE));
        ASSERT_TRUE(reader.Holds());
        ReadDropFile();
        EXPECT_TRUE(Session.DropFileLoaded);
    }
    ResetSession();
    SetUpHostPath();
    {
        // The host still writing it: our deny-write open must not succeed.
        OtherNode writer(DropFileName().Str(), OpenModeOf(dos::ACCESS_READ_WRITE, dos::SHARE_DENY_NONE));
        ASSERT_TRUE(writer.Holds());
        ReadDropFile();
        EXPECT_FALSE(Session.DropFileLoaded);
    }
}

TEST_F(OtherNodes, StatisticsHeldWithDenyAllAreLeftOutAndPrintingGoesOn) {
    WriteBytes("BBS.DAT", std::vector<uint8_t>(131, 1));
    SetUpHostPath();
    Session.Record.SetText(drop_file::USER_NAME, "Ann");
    OtherNode host(HostFile("BBS.DAT").string(), OpenModeOf(dos::ACCESS_READ_WRITE, dos::SHARE_DENY_ALL));
    ASSERT_TRUE(host.Holds());
    Text text("[@TOTALSCALLS@] @USERNAME@");
    ExpandMacros(text);
    EXPECT_EQ(text, "[] Ann");
}

}  // namespace
