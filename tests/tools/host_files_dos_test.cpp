// host_files hold and append-call: the tool acts as another node of the
// host, so its opens must meet the DOS sharing rules of this process's own
// opens, and a log it cannot open must be left as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <cstring>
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
    otherNode.Finish();

    // The new log cannot be made beside the old one (its name is taken by a
    // folder): access denied, and the old log as it was.
    std::filesystem::create_directory(log + ".replacing");
    const ToolResult blocked = Run("append-call " + log + " " + Path("good.txt").string());
    EXPECT_EQ(blocked.status, 1);
    EXPECT_NE(blocked.err.find("DOS error 5 "), std::string::npos) << blocked.err;
    EXPECT_EQ(ReadBytes(log), old);
}

TEST_F(HostFilesAsNode, AppendCallCutsOffATornTailBeforeAppending) {
    const std::string log = Path("LASTCALL.DAT").string();
    const std::vector<uint8_t> whole = Create("callerlog", "CallerName=First\n--\nCallerName=Second\n", "whole.bin");
    WriteAll(Path("calls.txt"), std::string("CallerName=Third\n"));
    const std::vector<uint8_t> added = Create("callerlog", "CallerName=Third\n", "added.bin");
    std::vector<uint8_t> expected = whole;
    expected.insert(expected.end(), added.begin(), added.end());

    for (const std::size_t torn : {std::size_t{0}, std::size_t{1}, std::size_t{50}, caller_log::RECORD_SIZE - 1}) {
        SCOPED_TRACE(torn);
        std::vector<uint8_t> old = whole;
        old.insert(old.end(), torn, 'x');   // a writer that died mid-record
        WriteAll(log, old);
        const ToolResult result = Run("append-call " + log + " " + Path("calls.txt").string());
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string warning = "part-record of " + std::to_string(torn) + " bytes";
        EXPECT_EQ(result.err.find(warning) != std::string::npos, torn != 0) << result.err;
        EXPECT_EQ(ReadBytes(log), expected);
    }
}

// The log takes a new file's place: a link to it stays a link, and the log
// keeps its permission bits.
TEST_F(HostFilesAsNode, AppendCallKeepsTheLogsLinkAndPermissions) {
    namespace fs = std::filesystem;
    const std::vector<uint8_t> old = Create("callerlog", "CallerName=First\n", "real.dat");
    fs::permissions(Path("real.dat"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(Path("real.dat"), Path("LASTCALL.DAT"));
    WriteAll(Path("calls.txt"), std::string("CallerName=Second\n"));

    ASSERT_EQ(Run("append-call " + Path("LASTCALL.DAT").string() + " " + Path("calls.txt").string()).status, 0);
    EXPECT_TRUE(fs::is_symlink(Path("LASTCALL.DAT")));
    EXPECT_EQ(ReadBytes(Path("real.dat")).size(), 2 * caller_log::RECORD_SIZE);
    EXPECT_EQ(fs::status(Path("real.dat")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A signal at instants spread from the start of a large append to past its
// end: the log is always the old one or the old one plus every new record,
// never a part of a record (SIGKILL can stop a single write at any page
// boundary, so this catches an append written in place).
TEST_F(HostFilesAsNode, AppendCallEndedAtAnyInstantLeavesTheOldLogOrTheWholeAppend) {
    struct KillCase {
        int signal;
        int kills;
    };
    constexpr int CALLS = 2000;
    std::string calls;
    for (int i = 0; i < CALLS; ++i) calls += "CallerName=Caller " + std::to_string(i) + "\nFlagD=1\n--\n";
    WriteAll(Path("calls.txt"), calls);
    const std::vector<uint8_t> old = Create("callerlog", "CallerName=First\n--\nCallerName=Second\n", "old.bin");
    std::vector<uint8_t> appended = old;
    const std::vector<uint8_t> batch = Create("callerlog", calls, "batch.bin");
    appended.insert(appended.end(), batch.begin(), batch.end());

    const std::string log = Path("LASTCALL.DAT").string();
    const std::string program = HostFilesProgram(), callsFile = Path("calls.txt").string();
    // posix_spawn rather than fork: copying this (sanitized) test's address
    // space for every one of hundreds of runs would cost more than the runs.
    // What a killed run says on stderr (a sanitizer cut short at exit) is
    // noise here; the log's bytes are the verdict.
    const auto start = [&] {
        std::string command = "append-call";
        std::vector<char*> argv = {const_cast<char*>(program.c_str()), command.data(),
                                   const_cast<char*>(log.c_str()), const_cast<char*>(callsFile.c_str()), nullptr};
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, program.c_str(), &quiet, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&quiet);
        return pid;
    };
    WriteAll(log, old);
    const auto timed = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(start(), &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const auto oneRun = std::chrono::steady_clock::now() - timed;
    ASSERT_EQ(ReadBytes(log), appended);

    for (const KillCase& c : {KillCase{SIGTERM, 60}, KillCase{SIGKILL, 300}}) {
        SCOPED_TRACE(strsignal(c.signal));
        for (int kill = 0; kill < c.kills; ++kill) {
            WriteAll(log, old);
            const pid_t pid = start();
            std::this_thread::sleep_for(oneRun * kill / c.kills * 5 / 4);   // from the start to past the end
            ::kill(pid, c.signal);
            waitpid(pid, &status, 0);
            const std::vector<uint8_t> survivor = ReadBytes(log);
            ASSERT_TRUE(survivor == old || survivor == appended)
                << "after kill " << kill << ": " << survivor.size() << " bytes, "
                << survivor.size() % caller_log::RECORD_SIZE << " of them a part-record";
        }
    }
    // A replacement a kill left half-made is written over by the next append.
    WriteAll(log, old);
    ASSERT_EQ(Run("append-call " + log + " " + callsFile).status, 0);
    EXPECT_EQ(ReadBytes(log), appended);
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        EXPECT_EQ(entry.path().string().find(".replacing"), std::string::npos) << entry.path();
}

}  // namespace
