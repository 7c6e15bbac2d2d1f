// host_files hold and append-call: the tool acts as another node of the
// host, so its opens must meet the DOS sharing rules of this process's own
// opens, and a log it cannot open must be left as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "door/caller_log_record.h"
#include "platform/dos/dos_files.h"
#include "tool_runner.h"

namespace {

// A running `host_files hold`; the constructor returns once the tool has
// the file open (or has failed to open it).
class Holder {
public:
    Holder(const std::string& file, const std::string& access, const std::string& share, double seconds) {
        const std::string command = HostFilesProgram() + " hold " + file + " " + access + " " + share + " " +
                                    std::to_string(seconds) + " 2>/dev/null";
        pipe_ = popen(command.c_str(), "r");
        char line[32] = {};
        if (pipe_ && std::fgets(line, sizeof line, pipe_)) announced_ = line;
    }
    ~Holder() { Finish(); }
    bool Holds() const { return announced_ == "holding\n"; }
    // Waits for the tool to end; its exit status.
    int Finish() {
        if (pipe_) {
            const int raw = pclose(pipe_);
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            pipe_ = nullptr;
        }
        return status_;
    }

private:
    FILE* pipe_ = nullptr;
    std::string announced_;
    int status_ = -1;
};

uint16_t TryOpen(const std::string& file, uint8_t mode) {
    dos::Handle handle = dos::NO_HANDLE;
    const uint16_t error = dos::Open(file, mode, handle);
    if (error == dos::DOS_OK) dos::Close(handle);
    return error;
}

using HostFilesAsNode = ToolDirectory;

TEST_F(HostFilesAsNode, HoldKeepsConflictingOpensOutUntilItEnds) {
    struct HoldCase {
        std::string access, share;
        uint8_t ourMode;
        uint16_t whileHeld;
    };
    using namespace dos;
    const std::vector<HoldCase> cases = {
        {"readwrite", "denyall", OpenModeByte(ACCESS_READ, SHARE_DENY_NONE), DOS_SHARING_VIOLATION},
        {"read", "denywrite", OpenModeByte(ACCESS_READ_WRITE, SHARE_DENY_NONE), DOS_SHARING_VIOLATION},
        {"write", "denynone", OpenModeByte(ACCESS_READ, SHARE_DENY_WRITE), DOS_SHARING_VIOLATION},
        {"read", "denywrite", OpenModeByte(ACCESS_READ, SHARE_DENY_NONE), DOS_OK},
    };
    const std::string file = Path("PCEDOOR.DA1").string();
    WriteAll(file, std::string(16, 'x'));
    for (const HoldCase& c : cases) {
        SCOPED_TRACE(c.access + " " + c.share);
        Holder holder(file, c.access, c.share, 1.0);
        ASSERT_TRUE(holder.Holds());
        EXPECT_EQ(TryOpen(file, c.ourMode), c.whileHeld);
        EXPECT_EQ(holder.Finish(), 0);
        EXPECT_EQ(TryOpen(file, c.ourMode), DOS_OK);
    }
}

TEST_F(HostFilesAsNode, HoldThatCannotOpenExitsOneWithTheDosError) {
    const ToolResult missing = Run("hold " + Path("NOFILE.DAT").string() + " read denynone 0");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("DOS error 2"), std::string::npos) << missing.err;
    EXPECT_EQ(missing.out, "");

    const std::string file = Path("EXPRESS.CF0").string();
    WriteAll(file, std::string(8, 'x'));
    Holder first(file, "readwrite", "denyall", 1.0);
    ASSERT_TRUE(first.Holds());
    const ToolResult second = Run("hold " + file + " read denynone 0");
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("DOS error 32"), std::string::npos) << second.err;
}

TEST_F(HostFilesAsNode, AppendCallAddsWholeRecordsAfterTheOldOnes) {
    const std::string log = Path("LASTCALL.DAT").string();
    const std::vector<uint8_t> old = Create("callerlog", "CallerName=First\n--\nCallerName=Second\n", "LASTCALL.DAT");
    WriteAll(Path("calls.txt"), std::string("CallerName=Third\nFlagD=1\n--\nCallerName=Fourth\n"));
    const std::vector<uint8_t> added = Create("callerlog", ReadAll(Path("calls.txt")), "added.bin");

    ASSERT_EQ(Run("append-call " + log + " " + Path("calls.txt").string()).status, 0);
    std::vector<uint8_t> expected = old;
    expected.insert(expected.end(), added.begin(), added.end());
    EXPECT_EQ(ReadBytes(log), expected);
    EXPECT_EQ(ReadBytes(log).size(), 4 * caller_log::RECORD_SIZE);
}

TEST_F(HostFilesAsNode, AppendCallStartsAMissingLog) {
    WriteAll(Path("calls.txt"), std::string("CallerName=Only\n"));
    const std::vector<uint8_t> expected = Create("callerlog", "CallerName=Only\n", "expected.bin");
    ASSERT_EQ(Run("append-call " + Path("NEW.DAT").string() + " " + Path("calls.txt").string()).status, 0);
    EXPECT_EQ(ReadBytes(Path("NEW.DAT")), expected);
}

TEST_F(HostFilesAsNode, AppendCallLeavesTheLogAloneWhenItCannotAppend) {
    const std::string log = Path("LASTCALL.DAT").string();
    const std::vector<uint8_t> old = Create("callerlog", "CallerName=First\n", "LASTCALL.DAT");
    WriteAll(Path("bad.txt"), std::string("CallerName=Next\nFlagQ=1\n"));
    const ToolResult bad = Run("append-call " + log + " " + Path("bad.txt").string());
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("bad.txt:2:"), std::string::npos) << bad.err;
    EXPECT_EQ(ReadBytes(log), old);

    WriteAll(Path("good.txt"), std::string("CallerName=Next\n"));
    Holder otherNode(log, "read", "denywrite", 1.0);
    ASSERT_TRUE(otherNode.Holds());
    const ToolResult held = Run("append-call " + log + " " + Path("good.txt").string());
    EXPECT_EQ(held.status, 1);
    EXPECT_NE(held.err.find("DOS error 32"), std::string::npos) << held.err;
    EXPECT_EQ(ReadBytes(log), old);
}

TEST_F(HostFilesAsNode, AppendCallCutsOffATornTailBeforeAppending) {
    const std::string log = Path("LASTCALL.DAT").string();
    std::vector<uint8_t> old = Create("callerlog", "CallerName=First\n--\nCallerName=Second\n", "LASTCALL.DAT");
    const std::vector<uint8_t> whole = old;
    old.insert(old.end(), 50, 'x');   // a writer that died mid-record
    WriteAll(log, old);
    WriteAll(Path("calls.txt"), std::string("CallerName=Third\n"));
    const std::vector<uint8_t> added = Create("callerlog", "CallerName=Third\n", "added.bin");

    const ToolResult result = Run("append-call " + log + " " + Path("calls.txt").string());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("part-record of 50 bytes"), std::string::npos) << result.err;
    std::vector<uint8_t> expected = whole;
    expected.insert(expected.end(), added.begin(), added.end());
    EXPECT_EQ(ReadBytes(log), expected);
}

// SIGTERM at any moment of a large append: the append is all there or not at all.
TEST_F(HostFilesAsNode, AppendCallEndedByAKillLeavesWholeAppendsOnly) {
    constexpr int CALLS = 20000;
    constexpr int KILLS = 60;
    std::string calls;
    for (int i = 0; i < CALLS; ++i) calls += "CallerName=Caller " + std::to_string(i) + "\nFlagD=1\n--\n";
    WriteAll(Path("calls.txt"), calls);
    const std::string log = Path("LASTCALL.DAT").string();
    const std::string program = HostFilesProgram(), callsFile = Path("calls.txt").string();
    const auto start = [&] {
        const pid_t pid = fork();
        if (pid == 0) {
            execl(program.c_str(), program.c_str(), "append-call", log.c_str(), callsFile.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    };
    const auto timed = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(start(), &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const auto oneRun = std::chrono::steady_clock::now() - timed;
    const std::size_t batch = ReadBytes(log).size();
    ASSERT_EQ(batch, CALLS * caller_log::RECORD_SIZE);

    for (int kill = 0; kill < KILLS; ++kill) {
        std::filesystem::resize_file(log, 0);
        const pid_t pid = start();
        std::this_thread::sleep_for(oneRun * kill / KILLS * 5 / 4);   // from the start to past the end
        ::kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
        const auto size = std::filesystem::file_size(log);
        ASSERT_TRUE(size == 0 || size == batch) << "after kill " << kill << ": " << size % caller_log::RECORD_SIZE
                                     << " bytes of a part-record";
    }
}

}  // namespace
