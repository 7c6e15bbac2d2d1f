#include "platform/dos/exec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/dos_files.h"
#include "platform/dos/memory.h"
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
