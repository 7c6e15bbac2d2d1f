#include "platform/dos/exec.h"

#include <fcntl.h>
#include <time.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <memory>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/dos_files.h"
#include "platform/dos/memory.h"
#include "platform/lines/line_backend.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/pc_machine.h"
#include "platform/pc/screen_output.h"
#include "platform/pc/text_screen.h"
#include "tests/platform_pc/pc_test_support.h"

namespace {

std::string output;
// The child's keyboard: once the child has shown `cue`, the keys are typed.
int keyboard = -1;
std::string cue, keys;

void Capture(const uint8_t* bytes, std::size_t count) {
    output.append(reinterpret_cast<const char*>(bytes), count);
    if (keyboard >= 0 && output.find(cue) != std::string::npos) {
        ASSERT_EQ(write(keyboard, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        close(keyboard);
        keyboard = -1;
    }
}

std::vector<std::string> Lines(const std::string& prefix) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
        start = end + 1;
    }
    return lines;
}

class DosExec : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dos_exec_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
        ASSERT_EQ(chdir(directory_.c_str()), 0);
        mkdir("WORK", 0755);
        setenv("MORVAK_DRIVES", ("C=" + directory_).c_str(), 1);
        ASSERT_EQ(symlink(MORVAK_BIN_DIR "/exec_probe", (directory_ + "/PROBE.EXE").c_str()), 0);
        platform::RouteScreenTo({});   // never the terminal running the tests
        pc::ResetMachine(pc::DefaultMachine());
        LoadDos();
        output.clear();
        dos::SetChildOutputSink(Capture);
    }
    void TearDown() override {
        dos::SetChildOutputSink(nullptr);
        ASSERT_EQ(chdir(previous_), 0);
        unsetenv("MORVAK_DRIVES");
        std::system(("rm -rf " + directory_).c_str());
    }
    // A pipe that is the child's keyboard, `typed` going in once the child shows `shown`.
    static int TypeAfter(const std::string& shown, const std::string& typed) {
        int pipeEnds[2];
        EXPECT_EQ(pipe(pipeEnds), 0);
        keyboard = pipeEnds[1];
        cue = shown;
        keys = typed;
        dos::AddChildInput(pipeEnds[0]);
        return pipeEnds[0];
    }
    // DOS starts afresh (with the environment as it is now).
    void LoadDos() {
        dos::LayOutConventionalMemory();
        uint16_t largest = 0;
        ASSERT_EQ(dos::AllocateMemory(0x40, scratch_, largest), 0);
    }
    void WriteFile(const std::string& name, const std::string& text, mode_t mode = 0755) {
        std::ofstream(directory_ + "/" + name) << text;
        chmod((directory_ + "/" + name).c_str(), mode);
    }
    // The parameter block at scratch:0, the tail at scratch:20h, the FCBs at
    // scratch:100h, and an environment block of `environment` at scratch+20h.
    uint16_t Run(const std::string& program, const std::string& tail, const std::vector<std::string>& environment) {
        uint16_t environmentSegment = 0;
        if (!environment.empty()) {
            environmentSegment = static_cast<uint16_t>(scratch_ + 0x20);
            std::string block;
            for (const std::string& entry : environment) block += entry + '\0';
            block += '\0';
            pc::WriteMemory(environmentSegment, 0, block.data(), static_cast<uint16_t>(block.size()));
        }
        const std::string tailBytes = std::string(1, static_cast<char>(tail.size())) + tail + "\r";
        pc::WriteMemory(scratch_, 0x20, tailBytes.data(), static_cast<uint16_t>(tailBytes.size()));
        const uint16_t block[7] = {environmentSegment, 0x20, scratch_, 0x100, scratch_, 0x110, scratch_};
        pc::WriteMemory(scratch_, 0, block, sizeof block);
        return dos::Exec(program, scratch_, 0);
    }
    std::string directory_;
    char previous_[PATH_MAX] = {};
    uint16_t scratch_ = 0;
};

TEST_F(DosExec, ALinuxProgramGetsTheTailTheEnvironmentBlockAndTheCurrentDirectory) {
    setenv("DOS_TEMP", "C:\\TMP", 1);
    setenv("TEMP", "/var/tmp", 1);
    setenv("KEPT", "linux", 1);
    ASSERT_EQ(chdir("WORK"), 0);
    const uint16_t error = Run("C:\\probe.exe", " one  \"two three\" C:\\DIR\\ a\\\"b",
                               {"PROBE_SHOW=TEMP,DOS_TEMP,KEPT,PROMPT,MORVAK_COMMAND_TAIL", "TEMP=D:\\SWAP",
                                "PROMPT=$p$g", "PROBE_EXIT=3"});
    unsetenv("DOS_TEMP");
    unsetenv("TEMP");
    unsetenv("KEPT");
    ASSERT_EQ(error, dos::DOS_OK) << output;
    EXPECT_EQ(dos::TakeChildReturnCode(), 0x0003);
    EXPECT_EQ(dos::TakeChildReturnCode(), 0);
    EXPECT_EQ(Lines("ARG "), (std::vector<std::string>{"1 one", "2 two three", "3 C:\\DIR\\", "4 a\"b"}));
    EXPECT_EQ(Lines("CWD "), std::vector<std::string>{directory_ + "/WORK"});
    // The block's TEMP is the DOS one: it lands on DOS_TEMP. KEPT is not in
    // the block, so the child is without it; PROMPT is new.
    EXPECT_EQ(Lines("ENV "), (std::vector<std::string>{"TEMP=/var/tmp", "DOS_TEMP=D:\\SWAP", "KEPT-", "PROMPT=$p$g",
                                                       "MORVAK_COMMAND_TAIL= one  \"two three\" C:\\DIR\\ a\\\"b"}));
}

TEST_F(DosExec, AScriptRunsWithTheParentsEnvironmentWhenTheBlockGivesNone) {
    setenv("DOS_GREETING", "hello from DOS", 1);
    LoadDos();   // the door's block has GREETING
    WriteFile("HELLO.BAT", "#!/bin/sh\necho \"[$1|$2|$GREETING|$DOS_GREETING]\"\nexit 7\n");
    const uint16_t error = Run("hello.bat", " a b", {});
    unsetenv("DOS_GREETING");
    ASSERT_EQ(error, dos::DOS_OK);
    EXPECT_NE(output.find("[a|b||hello from DOS]"), std::string::npos) << output;
    EXPECT_EQ(dos::TakeChildReturnCode(), 7);
}

TEST_F(DosExec, OnlyLinuxProgramsRun) {
    WriteFile("TEXT.COM", "echo hi\n");
    WriteFile("DOS.EXE", "MZ\x90\x00\x03\x00\x00\x00", 0755);
    WriteFile("NOEXEC.SH", "#!/bin/sh\n", 0644);
    const struct {
        const char* name;
        uint16_t error;
    } cases[] = {
        {"TEXT.COM", dos::DOS_BAD_FORMAT}, {"DOS.EXE", dos::DOS_BAD_FORMAT},
        {"NOEXEC.SH", dos::DOS_ACCESS_DENIED}, {"WORK", dos::DOS_ACCESS_DENIED},
        {"MISSING.EXE", dos::DOS_FILE_NOT_FOUND}, {"NODIR\\PROBE.EXE", dos::DOS_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) EXPECT_EQ(Run(c.name, "", {}), c.error) << c.name;
    EXPECT_EQ(dos::TakeChildReturnCode(), 0);
}

TEST_F(DosExec, CtrlCOnTheConsoleEndsTheChildWithTerminationTypeOne) {
    const int input = TypeAfter("READY", "\x03");
    const uint16_t error = Run("PROBE.EXE", "", {"PROBE_WAIT=1"});
    dos::RemoveChildInput(input);
    close(input);
    ASSERT_EQ(error, dos::DOS_OK) << output;
    EXPECT_EQ(dos::TakeChildReturnCode(), 0x0100);
}

TEST_F(DosExec, TheChildSeesOnlyItsTerminalOnTheStandardDescriptors) {
    int line[2];   // stands for the caller's connection, open in the door
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
    pc::SetWindow(1, 1, 80, 23);   // the status bar's two rows are not the child's
    ASSERT_EQ(Run("PROBE.EXE", "", {"X=1"}), dos::DOS_OK);
    pc::SetWindow(1, 1, 80, 25);
    EXPECT_EQ(Lines("SIZE "), std::vector<std::string>{"23x80"});
    close(line[0]);
    close(line[1]);
    const std::vector<std::string> fds = Lines("FD ");
    ASSERT_EQ(fds.size(), 3u) << output;
    for (int fd = 0; fd < 3; ++fd) EXPECT_EQ(fds[fd].substr(0, 11), std::to_string(fd) + " /dev/pts/") << fds[fd];
    EXPECT_EQ(fds[0].substr(2), fds[1].substr(2));
}

TEST_F(DosExec, AFileForcedOntoAStandardHandleTakesTheTerminalsPlace) {
    dos::Handle file = dos::NO_HANDLE, saved = dos::NO_HANDLE;
    ASSERT_EQ(dos::Create("C:\\OUT.TXT", 0, file), dos::DOS_OK);
    ASSERT_EQ(dos::DuplicateHandle(1, saved), dos::DOS_OK);
    ASSERT_EQ(dos::ForceDuplicate(file, 1), dos::DOS_OK);
    ASSERT_EQ(dos::Close(file), dos::DOS_OK);
    ASSERT_EQ(Run("PROBE.EXE", " redirected", {"X=1"}), dos::DOS_OK);
    ASSERT_EQ(dos::ForceDuplicate(saved, 1), dos::DOS_OK);
    ASSERT_EQ(dos::Close(saved), dos::DOS_OK);
    EXPECT_EQ(output, "");

    std::ifstream written(directory_ + "/OUT.TXT");
    const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("ARG 1 redirected\n"), std::string::npos) << text;
    EXPECT_NE(text.find("FD 1 " + directory_ + "/OUT.TXT"), std::string::npos) << text;
    // Afterwards handle 1 is the console again: the next child writes to its terminal.
    ASSERT_EQ(Run("PROBE.EXE", " again", {"X=1"}), dos::DOS_OK);
    EXPECT_NE(output.find("ARG 1 again"), std::string::npos);
}

TEST_F(DosExec, TheChildNeedsFreeMemoryAndGivesItBack) {
    uint16_t largest = 0, segment = 0;
    dos::AllocateMemory(0xFFFF, segment, largest);
    const uint16_t before = largest;
    ASSERT_EQ(Run("PROBE.EXE", "", {"X=1"}), dos::DOS_OK);
    dos::AllocateMemory(0xFFFF, segment, largest);
    EXPECT_EQ(largest, before);

    uint16_t all = 0;
    ASSERT_EQ(dos::AllocateMemory(before, all, largest), dos::DOS_OK);
    output.clear();
    EXPECT_EQ(Run("PROBE.EXE", "", {"X=1"}), dos::DOS_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(output, "");
}

TEST_F(DosExec, TheSampleCommandProcessorRunsALineOrAShellWithThePrompt) {
    ASSERT_EQ(symlink(MORVAK_SOURCE_DIR "/samples/dos/COMMAND.COM", (directory_ + "/COMMAND.COM").c_str()), 0);
    ASSERT_EQ(Run("COMMAND.COM", " /E:1024 /c echo \"a  b\"; exit 6", {"SHELL=/bin/sh"}), dos::DOS_OK);
    EXPECT_EQ(output, "a  b\r\n");
    EXPECT_EQ(dos::TakeChildReturnCode(), 6);

    output.clear();
    const int input = TypeAfter("]>", "echo $((6*7))\nexit 0\n");
    const uint16_t error = Run("COMMAND.COM", "", {"SHELL=/bin/sh", "PROMPT=[$p]$g"});
    dos::RemoveChildInput(input);
    close(input);
    ASSERT_EQ(error, dos::DOS_OK);
    EXPECT_NE(output.find("[" + directory_ + "]>"), std::string::npos) << output;
    EXPECT_NE(output.find("42"), std::string::npos) << output;
    EXPECT_EQ(dos::TakeChildReturnCode(), 0);
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// What the line holds while the child runs, seen from the child's first output.
pc_test::FakeLine* waitingLine = nullptr;
int receiveCallsWhileChildRan = -1;
std::size_t waitingWhileChildRan = 0;

TEST_F(DosExec, TheDoorSleepsWhileTheChildRunsAndLeavesTheCallersBytesWaiting) {
    pc::ResetMachine(pc_test::ParsedMachine("COM1=3F8,4,16550A"));
    auto fake = std::make_unique<pc_test::FakeLine>();
    waitingLine = fake.get();
    pc::ConnectLine(0, std::move(fake));
    pc::OutPort(0x3F8 + 2, 0x07);   // the FIFO on and empty: the UART is in use, its connection made
    pc::OutPort(0x3F8 + 4, 0x0B);
    LoadDos();
    const std::vector<uint8_t> typed(100, 'k');
    waitingLine->Offer(typed);
    const int callsBefore = waitingLine->receiveCalls;
    receiveCallsWhileChildRan = -1;
    dos::SetChildOutputSink([](const uint8_t*, std::size_t) {
        if (receiveCallsWhileChildRan >= 0) return;
        receiveCallsWhileChildRan = waitingLine->receiveCalls;
        waitingWhileChildRan = waitingLine->incoming.size();
    });

    WriteFile("PAUSE.SH", "#!/bin/sh\necho waiting\nsleep 0.5\n");
    const double before = CpuSeconds();
    ASSERT_EQ(Run("PAUSE.SH", "", {"X=1"}), dos::DOS_OK);
    // A polling wait would have used most of the half second.
    EXPECT_LT(CpuSeconds() - before, 0.15);
    EXPECT_EQ(receiveCallsWhileChildRan, callsBefore);
    EXPECT_EQ(waitingWhileChildRan, typed.size());
    // Once the door is back, the UART has spent the time as the chip would
    // have, with nobody reading: its FIFO holds the first 16 bytes, the rest
    // were lost to an overrun.
    EXPECT_TRUE(waitingLine->incoming.empty());
    EXPECT_EQ(pc::InPort(0x3F8 + 5) & 0x03, 0x03);
    int held = 0;
    while (pc::InPort(0x3F8 + 5) & 0x01) held += pc::InPort(0x3F8) == 'k';
    EXPECT_EQ(held, 16);
}

TEST_F(DosExec, WhileTheChildRunsItOwnsItsBlocksAndTheCurrentPsp) {
    static uint16_t childPsp = 0;
    static int childBlocks = 0;
    childPsp = 0;
    childBlocks = 0;
    dos::SetChildOutputSink([](const uint8_t*, std::size_t) {
        if (childPsp != 0) return;
        childPsp = dos::CurrentPsp();
        std::vector<dos::MemoryBlock> blocks;
        ASSERT_TRUE(dos::WalkMemoryChain(blocks));
        for (const dos::MemoryBlock& block : blocks) {
            if (block.owner != childPsp) continue;
            ++childBlocks;
            if (block.Segment() == childPsp) {
                EXPECT_EQ(block.name, "PROBE");
            }
        }
        uint16_t parent = 0;
        pc::ReadMemory(childPsp, dos::PSP_PARENT, &parent, 2);
        EXPECT_EQ(parent, dos::DoorPsp());
        char tail[16] = {};
        pc::ReadMemory(childPsp, dos::PSP_COMMAND_TAIL, tail, 6);
        EXPECT_EQ(std::string(tail, 6), std::string("\x04 a b\r", 6));
    });
    ASSERT_EQ(Run("PROBE.EXE", " a b", {"X=1"}), dos::DOS_OK);
    EXPECT_NE(childPsp, dos::DoorPsp());
    EXPECT_EQ(childBlocks, 2);   // its environment and its PSP's block
    EXPECT_EQ(dos::CurrentPsp(), dos::DoorPsp());
}

TEST_F(DosExec, TheChildsUtf8ReachesTheSinkAsCodePage437) {
    WriteFile("GLYPHS.SH", "#!/bin/sh\nprintf '\\303\\251\\342\\224\\200\\342\\202\\254.'\n");
    ASSERT_EQ(Run("GLYPHS.SH", "", {"X=1"}), dos::DOS_OK);
    EXPECT_EQ(output, "\x82\xC4?.");   // e acute, a box line, no euro sign in the code page
}

void Nothing(int) {}
bool stopAsked = false;

TEST_F(DosExec, AStopRequestHangsTheChildUp) {
    stopAsked = true;
    dos::SetChildStopCheck([] { return stopAsked; });
    struct sigaction wake = {};
    wake.sa_handler = Nothing;   // no SA_RESTART: the wait sees the signal
    struct sigaction previous = {};
    sigaction(SIGALRM, &wake, &previous);
    const itimerval every50ms{{0, 50'000}, {0, 50'000}};
    setitimer(ITIMER_REAL, &every50ms, nullptr);
    const uint16_t error = Run("PROBE.EXE", "", {"PROBE_WAIT=1"});
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    dos::SetChildStopCheck(nullptr);
    ASSERT_EQ(error, dos::DOS_OK);
    EXPECT_EQ(dos::TakeChildReturnCode(), 0x0200 | SIGHUP);
}

// ---- Children that would hold the node ----------------------------------------------------------
//
// Each child shows READY once its traps are set; then the test makes the
// reason to end it. The watch must end the child whatever it ignores.

// What the sink sees besides capturing: once READY is there, `onReady` runs
// (once); every byte is counted.
std::size_t relayed = 0;
void (*onReady)() = nullptr;
void WatchOutput(const uint8_t* bytes, std::size_t count) {
    relayed += count;
    if (output.size() < 4096) output.append(reinterpret_cast<const char*>(bytes), std::min<std::size_t>(count, 4096));
    if (onReady != nullptr && output.find("READY") != std::string::npos) {
        void (*ready)() = onReady;
        onReady = nullptr;
        ready();
    }
}

bool stopRequested = false;
int stopPipe[2] = {-1, -1};
void RequestStop() {
    stopRequested = true;
    ASSERT_EQ(write(stopPipe[1], "x", 1), 1);
}
void RequestStopAfterAMegabyte() {
    if (relayed < 1024 * 1024) {
        onReady = RequestStopAfterAMegabyte;   // look again at the next output
        return;
    }
    RequestStop();
}

long long MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1'000'000;
}

class ChildEnding : public DosExec {
protected:
    void SetUp() override {
        DosExec::SetUp();
        relayed = 0;
        stopRequested = false;
        ASSERT_EQ(pipe(stopPipe), 0);
        dos::SetChildOutputSink(WatchOutput);
        dos::SetChildStopCheck([] { return stopRequested; }, stopPipe[0]);
    }
    void TearDown() override {
        dos::SetChildStopCheck(nullptr);
        dos::SetChildTimeLeft(nullptr);
        onReady = nullptr;
        close(stopPipe[0]);
        close(stopPipe[1]);
        DosExec::TearDown();
    }
    // Runs `script` (a /bin/sh body) as CHILD.SH; the child's return code.
    uint16_t RunScript(const std::string& script) {
        WriteFile("CHILD.SH", "#!/bin/sh\n" + script);
        EXPECT_EQ(Run("CHILD.SH", "", {"X=1"}), dos::DOS_OK) << output;
        return dos::TakeChildReturnCode();
    }
};

TEST_F(ChildEnding, AStopRequestEndsTheChildWithTheFirstSignalItDoesNotIgnore) {
    const struct {
        const char* traps;
        uint16_t returnCode;
    } cases[] = {
        {"", 0x0200 | SIGHUP},
        {"trap '' HUP", 0x0200 | SIGTERM},
        {"trap '' HUP TERM INT QUIT", 0x0200 | SIGKILL},
    };
    for (const auto& c : cases) {
        onReady = RequestStop;
        stopRequested = false;
        // `sleep` inherits what is ignored; the loop keeps the shell itself
        // waiting where a signal can reach it.
        EXPECT_EQ(RunScript(std::string(c.traps) + "\necho READY\nwhile :; do sleep 1; done\n"), c.returnCode)
            << c.traps;
        char drained[8];
        ASSERT_GT(read(stopPipe[0], drained, sizeof drained), 0);
    }
}

TEST_F(ChildEnding, TheCallersTimeRunningOutEndsTheChild) {
    // A minute until the child is ready (its trap set), then 300 ms: after
    // READY nothing but the wait's own timeout wakes it.
    static long long deadline = 0;
    deadline = 0;
    onReady = [] { deadline = MonotonicMs() + 300; };
    dos::SetChildTimeLeft([]() -> long {
        return deadline == 0 ? 60'000 : static_cast<long>(std::max(0LL, deadline - MonotonicMs()));
    });
    EXPECT_EQ(RunScript("trap '' HUP\necho READY\nwhile :; do sleep 1; done\n"), 0x0200 | SIGTERM);
    EXPECT_FALSE(stopRequested);
}

TEST_F(ChildEnding, TheCallerHangingUpEndsTheChildAndLeavesTheCallersKeysUnread) {
    static int caller[2] = {-1, -1};   // [0] the door's end of the connection, [1] the caller's
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, caller), 0);
    std::string error;
    const std::string description = "fd:" + std::to_string(caller[0]) + "," + std::to_string(caller[0]);
    std::unique_ptr<platform::LineBackend> line = platform::MakeLineBackend(description, error);
    ASSERT_NE(line, nullptr) << error;
    ASSERT_EQ(write(caller[1], "typed", 5), 5);   // keys waiting in the connection: no hang-up
    onReady = [] { close(caller[1]); };
    EXPECT_EQ(RunScript("trap '' HUP TERM\necho READY\nwhile :; do sleep 1; done\n"), 0x0200 | SIGKILL);
    char typed[8] = {};
    EXPECT_EQ(recv(caller[0], typed, sizeof typed, MSG_DONTWAIT), 5);
    line.reset();
    close(caller[0]);
}

TEST_F(ChildEnding, AChildWritingWithoutPauseIsStillEnded) {
    onReady = RequestStopAfterAMegabyte;
    EXPECT_EQ(RunScript("trap '' HUP TERM\necho READY\nexec yes 0123456789012345678901234567890123456789\n"),
              0x0200 | SIGKILL);
    EXPECT_GE(relayed, 1024u * 1024u);
}

bool ProcessGone(pid_t pid) {
    char state = 0;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t after = text.rfind(')');
    if (after != std::string::npos && after + 2 < text.size()) state = text[after + 2];
    return text.empty() || state == 'Z' || state == 'X';
}

bool WaitUntilGone(pid_t pid) {
    for (int i = 0; i < 1000 && !ProcessGone(pid); ++i) usleep(10'000);
    return ProcessGone(pid);
}

int ReadPid(const std::string& path) {
    std::ifstream file(path);
    int pid = 0;
    file >> pid;
    return pid;
}

TEST_F(ChildEnding, TheJobsOfAJobControlShellAreEndedWithIt) {
    // With job control (-m) the shell puts its job in a process group of
    // its own, in the same session.
    onReady = RequestStop;
    EXPECT_EQ(RunScript("set -m\nsleep 1000 &\necho $! > JOB.PID\ntrap '' HUP TERM\necho READY\n"
                        "while :; do sleep 1; done\n"),
              0x0200 | SIGKILL);
    const int job = ReadPid(directory_ + "/JOB.PID");
    ASSERT_GT(job, 0);
    const bool gone = WaitUntilGone(job);
    if (!gone) kill(job, SIGKILL);
    EXPECT_TRUE(gone) << "the job " << job << " outlived the shell";
}

TEST_F(ChildEnding, AGrandchildThatLeftTheSessionIsNotWaitedForAndHoldsNothingOfTheDoors) {
    int doorFiles[2];   // open in the door without close-on-exec
    ASSERT_EQ(pipe(doorFiles), 0);
    EXPECT_EQ(RunScript("setsid sh -c 'echo $$ > GRAND.PID; exec sleep 1000' &\n"
                        "while [ ! -s GRAND.PID ]; do sleep 0.01; done\nexit 4\n"),
              4);
    const int grandchild = ReadPid(directory_ + "/GRAND.PID");
    ASSERT_GT(grandchild, 0);
    std::vector<std::string> descriptors;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(grandchild) + "/fd"))
        descriptors.push_back(entry.path().filename().string() + " " +
                              std::filesystem::read_symlink(entry.path()).string());
    kill(grandchild, SIGKILL);
    close(doorFiles[0]);
    close(doorFiles[1]);
    std::sort(descriptors.begin(), descriptors.end());
    // Its terminal, or /dev/null where its shell put that on a background
    // job's input: nothing else.
    ASSERT_EQ(descriptors.size(), 3u);
    for (int fd = 0; fd < 3; ++fd) {
        const std::string link = descriptors[fd].substr(2);
        EXPECT_TRUE(link.rfind("/dev/pts/", 0) == 0 || link == "/dev/null") << descriptors[fd];
    }
}

TEST(CommandTail, SplitsAsADosProgramsStartUpCodeDoes) {
    const struct {
        const char* tail;
        std::vector<std::string> arguments;
    } cases[] = {
        {"", {}},
        {"  \t ", {}},
        {" /c dir *.txt", {"/c", "dir", "*.txt"}},
        {"\"a b\"c d", {"a bc", "d"}},
        {"C:\\DOS\\ \\\\server\\share", {"C:\\DOS\\", "\\\\server\\share"}},
        {"a\\\\\"b c\" d", {"a\\b c", "d"}},
        {"say \\\"hi\\\"", {"say", "\"hi\""}},
        {"\"unclosed quote", {"unclosed quote"}},
    };
    for (const auto& c : cases) EXPECT_EQ(dos::SplitCommandTail(c.tail), c.arguments) << c.tail;
}

}  // namespace
