// The shell on the emulated DOS itself (its memory, EXEC and drivers, no
// stand-in): real children, each swap medium, the door's memory back byte
// for byte, and a child that sees only its three standard descriptors.
// Skipped while the emulated DOS does not run programs.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "platform/dos/dos_interrupt.h"
#include "platform/pc/far_call.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/pc_machine.h"
#include "shell/dos_calls.h"
#include "tests/shell/shell_fixture.h"

namespace {

using shell_test::ReadWhole;
using shell_test::ScopedDirectory;
using shell_test::ScopedSetting;
using shell_test::ScratchDirectory;

constexpr uint16_t ALL_MEDIA = SWAP_EMS | SWAP_XMS | SWAP_FILE | CHECK_NETWORK;

std::vector<uint8_t> Conventional() {
    std::vector<uint8_t> memory(0xA0000);
    for (uint32_t i = 0; i < memory.size(); i += 0x8000) pc::ReadMemory(static_cast<uint16_t>(i >> 4), 0, memory.data() + i, 0x8000);
    return memory;
}

// The door's memory: from its environment block's header to the end of its
// main block (the environment lies below the prefix).
uint32_t DoorStart() {
    const uint16_t psp = dos_calls::CurrentPsp();
    uint16_t environment = 0;
    pc::ReadMemory(psp, 0x2C, &environment, 2);
    return (static_cast<uint32_t>(std::min(environment, psp)) - 1) * 16;
}
uint32_t DoorEnd() {
    const uint16_t psp = dos_calls::CurrentPsp();
    return (psp + static_cast<uint32_t>(dos_calls::ReadBlock(static_cast<uint16_t>(psp - 1)).size)) * 16;
}
uint32_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t start, uint32_t end) {
    while (start < end && a[start] == b[start]) ++start;
    return start;
}

// Expanded memory pages and extended kilobytes held by anybody.
int EmsPagesHeld() {
    pc::Registers r;
    r.ax = 0x4200;
    pc::Interrupt(0x67, r);
    return r.AH() == 0 ? r.dx - r.bx : 0;
}
int XmsKilobytesFree() {
    pc::Registers entry;
    entry.ax = 0x4310;
    pc::Interrupt(0x2F, entry);
    pc::Registers query;
    query.ax = 0x0800;
    if (!pc::FarCall(entry.es, entry.bx, query)) return 0;
    return query.dx;
}

class RealDos : public ::testing::Test {
protected:
    ScratchDirectory scratch;
    std::string door = scratch.MakeDirectory("DOOR");
    std::string tmp = scratch.MakeDirectory("TMP");
    ScopedSetting drives{"MORVAK_DRIVES", "C=" + scratch.Path()};
    ScopedSetting path{"DOS_PATH", "C:\\BIN"};
    ScopedSetting comspec{"DOS_COMSPEC", nullptr};
    ScopedSetting tmpSetting{"DOS_TMP", "C:\\TMP"};
    ScopedDirectory inDoor{door};

    void SetUp() override {
        ResetEnvironmentCopy();
        ResetProgramExecution();
        dos::LoadDos();
        UseMachine("");
        if (dos_calls::FirstMemoryBlock() == 0 || pc::SoftwareInterruptServiceOf(0x21) == nullptr) {
            GTEST_SKIP() << "the emulated DOS does not run programs yet";
        }
    }
    void TearDown() override {
        machine.reset();
        pc::ResetMachine();
        ResetEnvironmentCopy();
        ResetProgramExecution();
    }
    void UseMachine(const std::string& description) {
        machine.reset();
        machine = std::make_unique<ScopedSetting>("MORVAK_MACHINE", description);
        pc::ResetMachine();
    }
    std::string Script(const std::string& relative, const std::string& body) {
        const std::string out = scratch / (relative + ".out");
        const std::string file = scratch.Write(relative, "#!/bin/sh\nOUT='" + out + "'\n" + body + "\n");
        chmod(file.c_str(), 0755);
        return out;
    }
    std::unique_ptr<ScopedSetting> machine;
};

TEST_F(RealDos, EachMediumAndTheChildsResult) {
    const std::string out = Script("BIN/PROG.COM", "echo \"$@\" > \"$OUT\"; exit 7");
    struct Case {
        const char* machine;
        uint16_t methods;
        uint8_t used;
    };
    const Case cases[] = {
        {"", ALL_MEDIA, SWAP_TO_EMS},
        {"", ALL_MEDIA | XMS_FIRST, SWAP_TO_XMS},
        {"ems=none", ALL_MEDIA, SWAP_TO_XMS},
        {"ems=none;xms=none", ALL_MEDIA, SWAP_TO_FILE},
        {"ems=none;xms=none;dos=2.11", ALL_MEDIA, SWAP_TO_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine);
        UseMachine(c.machine);
        const uint32_t start = DoorStart(), end = DoorEnd();
        const std::vector<uint8_t> before = Conventional();
        EXPECT_EQ(ExecProgram("PROG", "a b", c.methods, 0xFFFF, true), 0x0007);
        EXPECT_EQ(LastSwapMethod(), c.used);
        EXPECT_EQ(ReadWhole(out), "a b\n");
        const std::vector<uint8_t> after = Conventional();
        EXPECT_EQ(FirstDifference(before, after, start, end), end) << std::hex << start << " " << end;
        EXPECT_TRUE(std::filesystem::is_empty(tmp));
    }
    EXPECT_EQ(LastSwapFileName(), "C:\\TMP\\MORVAK.$$$");
    Script("BIN/BREAK.COM", "kill -INT $$");
    EXPECT_EQ(ExecProgram("BREAK", "", ALL_MEDIA, 0xFFFF, true) & 0xFF00, 0x0100);
    scratch.Write("BIN/TEXT.COM", "MZ not for Linux");
    EXPECT_EQ(ExecProgram("TEXT", "", ALL_MEDIA, 0xFFFF, true), 0x300 + 11);
}

// Values longer than a text (255) reach the child whole, with the door's
// block (no copy made yet) and with the copy PutEnv made.
TEST_F(RealDos, LongEnvironmentValuesReachTheChildWhole) {
    std::string longPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    for (int i = 0; longPath.size() < 413; ++i) longPath += ":/opt/tool" + std::to_string(i) + "/bin";
    longPath.resize(413);
    const std::string longValue(1500, 'v');
    ScopedSetting linuxPath{"PATH", longPath.c_str()};
    ScopedSetting noDosPath{"DOS_PATH", nullptr};   // the DOS PATH is the Linux one
    ScopedSetting linuxLong{"LONG_VALUE", longValue.c_str()};
    UseMachine("");   // the door's block is made afresh from this environment
    const std::string out = Script("BIN/ENV.COM", "printf '%s\\n%s\\n' \"$PATH\" \"$LONG_VALUE\" > \"$OUT\"");
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "with the copy" : "with the door's block");
        if (copy) PutEnv("PROMPT=$p$g");
        ASSERT_EQ(EnvironmentCopyExists(), copy);
        EXPECT_EQ(ExecProgram("C:\\BIN\\ENV.COM", "", ALL_MEDIA, 0xFFFF, true), 0);
        EXPECT_EQ(ReadWhole(out), longPath + "\n" + longValue + "\n");
    }
    EXPECT_EQ(GetEnvVar("LONG_VALUE"), Text(longValue));   // what the program reads is a text
}

TEST_F(RealDos, AChildSeesOnlyItsThreeStandardDescriptors) {
    const std::string lister = std::string(MORVAK_BIN_DIR) + "/shell_fd_lister";
    std::filesystem::create_directories(scratch / "BIN");
    std::filesystem::create_symlink(lister, scratch / "BIN/FDS.COM");
    EXPECT_EQ(ExecProgram("FDS", ">LIST.TXT", ALL_MEDIA, 0xFFFF, true), 0);
    std::istringstream lines(ReadWhole(door + "/LIST.TXT"));
    std::vector<std::string> descriptors;
    for (std::string line; std::getline(lines, line);) descriptors.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2"})) << ReadWhole(door + "/LIST.TXT");
}

// Runs `body` and checks that it left the door's memory, the EMS and XMS
// drivers and the swap directory as they were.
template <typename Body>
void ExpectNothingLeft(const std::string& tmp, Body body) {
    const uint32_t start = DoorStart(), end = DoorEnd();
    const std::vector<uint8_t> before = Conventional();
    const int xmsFree = XmsKilobytesFree();
    body();
    EXPECT_EQ(FirstDifference(before, Conventional(), start, end), end);
    EXPECT_EQ(EmsPagesHeld(), 0);
    EXPECT_EQ(XmsKilobytesFree(), xmsFree);
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

TEST_F(RealDos, RedirectionsAndTheCommandProcessor) {
    Script("BIN/COPY.COM", "cat; echo oops >&2");
    scratch.Write("DOOR/IN.TXT", "from the file\n");
    ExpectNothingLeft(tmp, [&] {
        EXPECT_EQ(ExecProgram("COPY", "<IN.TXT >OUT.TXT >&ERR.TXT", ALL_MEDIA, 0xFFFF, true), 0);
        EXPECT_EQ(ExecProgram("COPY", "<IN.TXT >>OUT.TXT >&>ERR.TXT", ALL_MEDIA, 0xFFFF, true), 0);
    });
    EXPECT_EQ(ReadWhole(door + "/OUT.TXT"), "from the file\nfrom the file\n");
    EXPECT_EQ(ReadWhole(door + "/ERR.TXT"), "oops\noops\n");

    const std::string out = Script("BIN/SH.COM", "echo \"shell [$*] $PROMPT\"");
    ScopedSetting comspec{"DOS_COMSPEC", "C:\\BIN\\SH.COM /E:1024 >SHELL.TXT"};
    PutEnv("PROMPT=$p$g");
    EXPECT_EQ(ExecProgram("", "", ALL_MEDIA, 0xFFFF, true), 0);
    EXPECT_EQ(CommandProcessor(), "C:\\BIN\\SH.COM");
    EXPECT_EQ(CommandOptions(), "/E:1024 >SHELL.TXT ");
    EXPECT_EQ(ReadWhole(door + "/SHELL.TXT"), "shell [/E:1024] $p$g\n");
}

TEST_F(RealDos, FailuresLeaveNothingBehind) {
    Script("BIN/PROG.COM", "exit 0");
    Script("BIN/JOB.BAT", "exit 0");
    struct Case {
        const char* machine;
        const char* program;
        const char* parameters;
        uint16_t methods;
        uint16_t result;
    };
    const Case cases[] = {
        {"ems=none;xms=none", "PROG", "", SWAP_EMS | SWAP_XMS, 0x101},
        {"", "JOB", "", ALL_MEDIA, 0x207},
        {"", "PROG", "> ", ALL_MEDIA, 0x600},
        {"", "PROG", "<NOSUCH.TXT", ALL_MEDIA, 0x602},
        {"", "PROG", ">C:\\NODIR\\OUT.TXT", ALL_MEDIA, 0x603},
        {"", "C:\\NODIR\\PROG.COM", "", ALL_MEDIA, 0x202},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        UseMachine(c.machine);
        ExpectNothingLeft(tmp, [&] { EXPECT_EQ(ExecProgram(c.program, c.parameters, c.methods, 0xFFFF, true), c.result); });
    }
    UseMachine("");
    for (int i = 0; i < 140; ++i) PutEnv(Text("V") + DecimalText(i) + "=" + std::string(240, 'y'));
    ExpectNothingLeft(tmp, [&] { EXPECT_EQ(ExecProgram("PROG", "", ALL_MEDIA, 0xFFFF, true), 0x400); });
}

TEST_F(RealDos, MethodAndChainFaultsAtTheSwap) {
    Script("BIN/PROG.COM", "exit 0");
    SwapState state;
    ASSERT_EQ(PrepareSwap(SWAP_XMS, "", state), SWAP_TO_XMS);
    EXPECT_GE(state.furtherBlocks, 1);  // the door's environment block
    SwapState bad = state;
    bad.medium.method = 3;
    EXPECT_EQ(SwapAndExec(bad, "C:\\BIN\\PROG.COM", "", {}, {}), 0x500);
    dos_calls::Free(state.environment);  // a further block gone before the swap
    EXPECT_EQ(SwapAndExec(state, "C:\\BIN\\PROG.COM", "", {}, {}), 0x501);
    ReleaseSwap(state);
}

TEST_F(RealDos, TheSwapFilesPlaceNameAndFullDisk) {
    Script("BIN/PROG.COM", "exit 0");
    UseMachine("ems=none;xms=none");
    chmod(tmp.c_str(), 0555);
    EXPECT_EQ(ExecProgram("PROG", "", ALL_MEDIA, 0xFFFF, true), 0);
    chmod(tmp.c_str(), 0755);
    EXPECT_EQ(LastSwapFileName().View().substr(0, 8), "C:\\DOOR\\");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(door), {}), 0);

    UseMachine("ems=none;xms=none;dos=2.11");
    scratch.Write("TMP/MORVAK.$$$");
    scratch.Write("TMP/MORVAK.$$%");
    EXPECT_EQ(ExecProgram("PROG", "", ALL_MEDIA, 0xFFFF, true), 0);
    EXPECT_EQ(LastSwapFileName(), "C:\\TMP\\MORVAK.$$&");
    std::filesystem::remove(tmp + "/MORVAK.$$$");
    std::filesystem::remove(tmp + "/MORVAK.$$%");

    UseMachine("ems=none;xms=none");
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;  // a disk that is full after 64 KB
    setrlimit(RLIMIT_FSIZE, &small);
    ExpectNothingLeft(tmp, [&] {
        EXPECT_EQ(ExecProgram("PROG", "", ALL_MEDIA, 0xFFFF, true), 0x101);
        EXPECT_EQ(ExecProgram("PROG", "", ALL_MEDIA | NO_PREALLOCATE, 0xFFFF, true), 0x502);
    });
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
}

TEST_F(RealDos, LittleMemoryAndASmallMainBlock) {
    Script("BIN/PROG.COM", "exit 0");
    // All but 20h paragraphs taken: nothing is swapped for a need of 10h,
    // and DOS has no room for the child.
    uint16_t segment = 0, largest = 0;
    dos_calls::Allocate(0xFFFF, segment, largest);
    ASSERT_EQ(dos_calls::Allocate(static_cast<uint16_t>(largest - 0x21), segment, largest), 0);
    EXPECT_EQ(ExecProgram("PROG", "", ALL_MEDIA, 0x0010, true), 0x308);
    EXPECT_EQ(LastSwapMethod(), SWAP_NONE);
    dos_calls::Free(segment);
    // A main block no larger than the resident piece cannot be swapped.
    ASSERT_EQ(dos_calls::Resize(dos_calls::CurrentPsp(), RESIDENT_PARAGRAPHS, largest), 0);
    EXPECT_EQ(ExecProgram("PROG", "", ALL_MEDIA, 0xFFFF, true), 0x102);
}

}  // namespace
