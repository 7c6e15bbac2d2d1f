// ExecProgram from real runs of Linux children: every result code, the
// swap media and their choice, the swap file's cases, the door's memory
// given up while the child runs and read back byte for byte afterwards.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/pc/pc_bus.h"
#include "shell/dos_calls.h"
#include "tests/shell/shell_fixture.h"

namespace {

using shell_test::ReadWhole;
using shell_test::ScopedSetting;
using shell_test::ShellWorld;

constexpr uint16_t ALL_MEDIA = SWAP_EMS | SWAP_XMS | SWAP_FILE | CHECK_NETWORK;  // 207h
constexpr uint16_t ALWAYS = 0xFFFF;

class Exec : public ShellWorld {
protected:
    void SetUp() override {
        ShellWorld::SetUp();
        Recorder("BIN/COMMAND.COM");
    }
    // Fails the test unless the door's memory is as it was before.
    void ExpectMemoryAsBefore(const std::vector<uint8_t>& before) {
        const std::vector<uint8_t> after = fakeDos->Conventional();
        ASSERT_EQ(after.size(), before.size());
        std::size_t firstDifference = 0;
        while (firstDifference < after.size() && after[firstDifference] == before[firstDifference]) ++firstDifference;
        EXPECT_EQ(firstDifference, after.size()) << "first difference at " << std::hex << firstDifference;
    }
    void ExpectNothingHeld() {
        EXPECT_EQ(fakeDos->EmsPagesInUse(), 0);
        EXPECT_EQ(fakeDos->XmsKilobytesInUse(), 0);
    }
};

TEST_F(Exec, NameErrorsComeBackAsTwoHundredCodes) {
    ScopedSetting drives{"MORVAK_DRIVES", "C=" + scratch.Path() + ";D=" + scratch / "gone"};
    scratch.MakeDirectory("loop");
    symlink((scratch / "loop/self").c_str(), (scratch / "loop/self").c_str());
    const std::string deep = std::string(40, 'A') + "/" + std::string(30, 'B');
    scratch.MakeDirectory(deep);
    struct Case {
        std::string program;
        uint16_t result;
    };
    const Case cases[] = {
        {"NOSUCH", 0x200},
        {"D:PROG", 0x201},
        {"C:\\NODIR\\PROG.COM", 0x202},
        {"PR*.COM", 0x203},
        {"Q:PROG.COM", 0x204},
        {"C:\\" + std::string(40, 'A') + "\\" + std::string(30, 'B') + "\\PROG.COM", 0x205},
        {"C:\\LOOP\\SELF\\PROG.COM", 0x206},
    };
    for (const Case& c : cases) EXPECT_EQ(ExecProgram(Text(c.program), "", ALL_MEDIA, ALWAYS, true), c.result) << c.program;
    EXPECT_FALSE(fakeDos->LastExec().ran);
}

TEST_F(Exec, TheChildsExitCodeAndCtrlC) {
    const std::string out = Recorder("UTIL/THREE.COM", 3);
    EXPECT_EQ(ExecProgram("THREE", "one  two", ALL_MEDIA, ALWAYS, true), 0x0003);
    EXPECT_EQ(ReadWhole(out), "one\ntwo\n");
    Program("UTIL/BREAK.COM", "kill -INT $$");
    EXPECT_EQ(ExecProgram("BREAK", "", ALL_MEDIA, ALWAYS, true) & 0xFF00, 0x0100);
    ExpectNothingHeld();
}

TEST_F(Exec, DosRefusalsComeBackAsThreeHundredCodes) {
    scratch.Write("UTIL/TEXT.COM", "not a program");
    EXPECT_EQ(ExecProgram("TEXT", "", ALL_MEDIA, ALWAYS, true), 0x300 + 11);  // bad format
    // Nothing swapped (a block of FFh paragraphs is free) and too little for the child.
    Recorder("UTIL/BIG.COM");
    StartDos(fake_dos::Settings{.mainBlockParagraphs = static_cast<uint16_t>(0x9F00 - (fakeDos->Psp())),
                                .extraBlockParagraphs = 0});
    EXPECT_EQ(ExecProgram("BIG", "", ALL_MEDIA, 0x0010, true), 0x300 + 8);
    EXPECT_EQ(LastSwapMethod(), SWAP_NONE);
}

TEST_F(Exec, BatchFilesAndTheShellNeedACommandProcessor) {
    std::filesystem::remove(scratch / "BIN/COMMAND.COM");
    Recorder("UTIL/JOB.BAT");
    EXPECT_EQ(ExecProgram("JOB", "", ALL_MEDIA, ALWAYS, true), 0x207);
    EXPECT_EQ(ExecProgram("", "", ALL_MEDIA, ALWAYS, true), 0x207);
    EXPECT_EQ(CommandProcessor(), "");
    // Looked for again on the next execution once it is there.
    const std::string out = Recorder("UTIL/COMMAND.COM");
    EXPECT_EQ(ExecProgram("JOB", "a b", ALL_MEDIA, ALWAYS, true), 0);
    EXPECT_EQ(CommandProcessor(), "C:\\UTIL\\COMMAND.COM");
    EXPECT_EQ(ReadWhole(out), "/c\nC:\\UTIL\\JOB.BAT\na\nb\n");
}

TEST_F(Exec, ComspecWithOptionsAndFallbacks) {
    scratch.MakeDirectory("DOS");
    const std::string dosOut = Recorder("DOS/COMMAND.COM");
    {
        ScopedSetting comspec{"DOS_COMSPEC", "  C:\\DOS\\COMMAND.COM /E:1024"};
        EXPECT_EQ(ExecProgram("", "", ALL_MEDIA, ALWAYS, true), 0);
        EXPECT_EQ(CommandProcessor(), "C:\\DOS\\COMMAND.COM");
        EXPECT_EQ(CommandOptions(), "/E:1024 ");
        EXPECT_EQ(ReadWhole(dosOut), "/E:1024\n");
        EXPECT_EQ(fakeDos->LastExec().tail, "/E:1024 ");
    }
    ResetProgramExecution();
    {
        // Not set: COMMAND.COM from the second PATH directory.
        std::filesystem::remove(scratch / "BIN/COMMAND.COM");
        Recorder("UTIL/COMMAND.COM");
        EXPECT_EQ(ExecProgram("", "", ALL_MEDIA, ALWAYS, true), 0);
        EXPECT_EQ(CommandProcessor(), "C:\\UTIL\\COMMAND.COM");
        EXPECT_EQ(CommandOptions(), "");
    }
    ResetProgramExecution();
    {
        ScopedSetting comspec{"DOS_COMSPEC", "C:\\DOS\\NOSUCH.COM /E:1024"};
        EXPECT_EQ(ExecProgram("", "", ALL_MEDIA, ALWAYS, true), 0);
        EXPECT_EQ(CommandProcessor(), "C:\\UTIL\\COMMAND.COM");
        EXPECT_EQ(CommandOptions(), "");
    }
}

TEST_F(Exec, RedirectionsReplaceTheStandardHandles) {
    Program("BIN/COPY.COM", "cat; echo oops >&2");
    scratch.Write("DOOR/IN.TXT", "from the file\n");
    EXPECT_EQ(ExecProgram("COPY", "<IN.TXT >OUT.TXT >&ERR.TXT", ALL_MEDIA, ALWAYS, true), 0);
    EXPECT_EQ(Read("DOOR/OUT.TXT"), "from the file\n");
    EXPECT_EQ(Read("DOOR/ERR.TXT"), "oops\n");
    EXPECT_EQ(fakeDos->LastExec().tail, "");
    EXPECT_EQ(ExecProgram("COPY", "< IN.TXT >> OUT.TXT >&ERR.TXT", ALL_MEDIA, ALWAYS, true), 0);
    EXPECT_EQ(Read("DOOR/OUT.TXT"), "from the file\nfrom the file\n");
    // The standard entries are the door's again afterwards.
    uint8_t entries[3];
    pc::ReadMemory(fakeDos->Psp(), 0x18, entries, 3);
    EXPECT_EQ(entries[0], 1);
    EXPECT_EQ(entries[2], 1);

    // COMSPEC options ending in a redirection send the shell's output there.
    ResetProgramExecution();
    Program("BIN/SH.COM", "echo \"shell $*\"");
    ScopedSetting comspec{"DOS_COMSPEC", "C:\\BIN\\SH.COM /Q >SHELL.TXT"};
    EXPECT_EQ(ExecProgram("", "", ALL_MEDIA, ALWAYS, true), 0);
    EXPECT_EQ(Read("DOOR/SHELL.TXT"), "shell /Q\n");
    ResetProgramExecution();
    ScopedSetting appending{"DOS_COMSPEC", "C:\\BIN\\SH.COM >>SHELL.TXT"};
    EXPECT_EQ(ExecProgram("", "", ALL_MEDIA, ALWAYS, true), 0);
    EXPECT_EQ(Read("DOOR/SHELL.TXT"), "shell /Q\nshell \n");
}

TEST_F(Exec, RedirectionFailuresComeBackAsSixHundredCodes) {
    const std::string out = Recorder("BIN/PROG.COM");
    const std::vector<uint8_t> before = fakeDos->Conventional();
    struct Case {
        const char* parameters;
        uint16_t result;
    };
    const Case cases[] = {
        {"a >", 0x600},
        {"a >OUT.TXT >AGAIN.TXT", 0x600},
        {"a < >OUT.TXT", 0x600},
        {"a <MISSING.TXT", 0x600 + 2},
        {"a >OUT.TXT <MISSING.TXT", 0x600 + 2},
        {"a >C:\\NODIR\\OUT.TXT", 0x600 + 3},
    };
    for (const Case& c : cases) EXPECT_EQ(ExecProgram("PROG", c.parameters, ALL_MEDIA, ALWAYS, true), c.result) << c.parameters;
    EXPECT_FALSE(fakeDos->LastExec().ran);
    ExpectMemoryAsBefore(before);
    ExpectNothingHeld();
    EXPECT_FALSE(Exists("TMP/T0001000.TMP"));
}

TEST_F(Exec, ParseRedirectionsCutsThemOff) {
    Text parameters("/c dir  >>LOG.TXT <IN >&ERR tail");
    Redirections found;
    ASSERT_TRUE(ParseRedirections(parameters, parameters.Pos('>'), found));
    EXPECT_EQ(parameters, "/c dir  tail");
    EXPECT_EQ(found.output, ">LOG.TXT");
    EXPECT_EQ(found.input, "IN");
    EXPECT_EQ(found.error, "ERR");
}

TEST_F(Exec, EachMediumSwapsTheDoorOutAndBack) {
    struct Case {
        uint32_t ems, xms;
        uint16_t methods;
        uint8_t used;
    };
    const Case cases[] = {
        {1024, 1024, ALL_MEDIA, SWAP_TO_EMS},
        {1024, 1024, ALL_MEDIA | XMS_FIRST, SWAP_TO_XMS},
        {0, 1024, ALL_MEDIA, SWAP_TO_XMS},
        {1024, 0, ALL_MEDIA | XMS_FIRST, SWAP_TO_EMS},
        {1024, 1024, SWAP_FILE, SWAP_TO_FILE},
        {0, 0, ALL_MEDIA, SWAP_TO_FILE},
        {64, 64, ALL_MEDIA, SWAP_TO_FILE},   // too small for the door
    };
    const std::string out = Recorder("BIN/PROG.COM");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.used);
        StartDos(fake_dos::Settings{.emsKilobytes = c.ems, .xmsKilobytes = c.xms});
        const std::vector<uint8_t> before = fakeDos->Conventional();
        EXPECT_EQ(ExecProgram("PROG", "x", c.methods, ALWAYS, true), 0);
        EXPECT_EQ(LastSwapMethod(), c.used);
        const fake_dos::ExecRecord& seen = fakeDos->LastExec();
        EXPECT_TRUE(seen.ran);
        EXPECT_EQ(seen.mainBlockParagraphs, RESIDENT_PARAGRAPHS);  // shrunk to the resident piece
        EXPECT_EQ(seen.furtherBlocksOwned, 1);                      // only the kept environment
        EXPECT_GT(seen.largestFree, 0x9000);
        ExpectMemoryAsBefore(before);
        ExpectNothingHeld();
        if (c.used == SWAP_TO_FILE) {
            EXPECT_EQ(LastSwapFileName(), "C:\\TMP\\T0001000.TMP");
            EXPECT_FALSE(Exists("TMP/T0001000.TMP"));  // gone afterwards
        }
    }
}

TEST_F(Exec, NoSwapWhenEnoughIsFreeAndNoMedium) {
    const std::string out = Recorder("BIN/PROG.COM");
    EXPECT_EQ(ExecProgram("PROG", "", ALL_MEDIA, 0x0100, true), 0);
    EXPECT_EQ(LastSwapMethod(), SWAP_NONE);
    EXPECT_EQ(fakeDos->LastExec().mainBlockParagraphs, fake_dos::Settings().mainBlockParagraphs);

    StartDos(fake_dos::Settings{.emsKilobytes = 0, .xmsKilobytes = 0});
    const std::vector<uint8_t> before = fakeDos->Conventional();
    EXPECT_EQ(ExecProgram("PROG", "", SWAP_EMS | SWAP_XMS, ALWAYS, true), 0x101);
    EXPECT_FALSE(fakeDos->LastExec().ran);
    ExpectMemoryAsBefore(before);
}

TEST_F(Exec, LayoutAndChainFaults) {
    const std::string out = Recorder("BIN/PROG.COM");
    StartDos(fake_dos::Settings{.mainBlockParagraphs = RESIDENT_PARAGRAPHS});
    EXPECT_EQ(ExecProgram("PROG", "", ALL_MEDIA, ALWAYS, true), 0x102);

    StartDos(fake_dos::Settings());
    SwapState state;
    ASSERT_EQ(PrepareSwap(SWAP_EMS | KEEP_ENVIRONMENT, "", state), SWAP_TO_EMS);
    SwapState bad = state;
    bad.medium.method = 3;
    EXPECT_EQ(SwapAndExec(bad, "C:\\BIN\\PROG.COM", "", {}, {}), 0x500);
    // A further block gone between the preparation and the swap.
    dos_calls::Free(fakeDos->ExtraBlockSegment());
    EXPECT_EQ(SwapAndExec(state, "C:\\BIN\\PROG.COM", "", {}, {}), 0x501);
    ReleaseSwap(state);
    // A damaged chain.
    fakeDos->Damage(static_cast<uint16_t>(fakeDos->ExtraBlockSegment() - 1));
    EXPECT_EQ(ExecProgram("PROG", "", ALL_MEDIA, ALWAYS, true), 0x102);
    EXPECT_FALSE(fakeDos->LastExec().ran);
    ExpectNothingHeld();
}

TEST_F(Exec, TheChildsEnvironmentIsTheCopy) {
    const std::string out = Program("BIN/ENV.COM", "echo \"$PROMPT|$DOS_PATH|$SHELL_TEST_GONE\" > \"$OUT\"");
    ScopedSetting gone{"SHELL_TEST_GONE", "here"};
    StartDos(fake_dos::Settings());
    PutEnv("PROMPT=$p$g");
    PutEnv("SHELL_TEST_GONE=");
    EXPECT_EQ(ExecProgram("ENV", "", ALL_MEDIA, ALWAYS, true), 0);
    EXPECT_EQ(ReadWhole(out), "$p$g|C:\\BIN;;C:\\UTIL|\n");
    // Without passing it the child inherits the door's own environment.
    EXPECT_EQ(ExecProgram("ENV", "", ALL_MEDIA, ALWAYS, false), 0);
    EXPECT_EQ(ReadWhole(out), "|C:\\BIN;;C:\\UTIL|here\n");
    // An environment DOS cannot take.
    PutEnv(Text("BIG1=") + std::string(250, 'x'));
    for (int i = 0; i < 140; ++i) PutEnv(Text("V") + DecimalText(i) + "=" + std::string(240, 'y'));
    EXPECT_EQ(ExecProgram("ENV", "", ALL_MEDIA, ALWAYS, true), 0x400);
    ExpectNothingHeld();
}

TEST_F(Exec, TheDoorsBlocksComeBackWhereTheChildLeftFreeBlocksSplit) {
    // The copy is smaller than the door's environment block, so the child's
    // copy of it splits the hole the door's block left: two free blocks
    // now hold the place the door's block must have again.
    ScopedSetting big{"SHELL_TEST_BIG", std::string(400, 'b')};
    StartDos(fake_dos::Settings());
    const std::string out = Recorder("BIN/PROG.COM");
    PutEnv("SHELL_TEST_BIG=");
    const std::vector<uint8_t> before = fakeDos->Conventional();
    EXPECT_EQ(ExecProgram("PROG", "", ALL_MEDIA, ALWAYS, true), 0);
    EXPECT_EQ(LastSwapMethod(), SWAP_TO_EMS);
    ExpectMemoryAsBefore(before);
}

// ---- The swap file -----------------------------------------------------------------------

class SwapFile : public Exec {
protected:
    void SetUp() override {
        Exec::SetUp();
        StartDos(fake_dos::Settings{.emsKilobytes = 0, .xmsKilobytes = 0});
        out = Recorder("BIN/PROG.COM");
    }
    std::string out;
};

TEST_F(SwapFile, ReadOnlyTmpFallsBackToTheCurrentDirectory) {
    chmod(tmp.c_str(), 0555);
    EXPECT_EQ(ExecProgram("PROG", "", ALL_MEDIA, ALWAYS, true), 0);
    chmod(tmp.c_str(), 0755);
    EXPECT_EQ(LastSwapFileName(), "C:\\DOOR\\T0001000.TMP");
    {
        ScopedSetting noTmp{"DOS_TMP", nullptr};
        ScopedSetting linuxTmp{"TMP", nullptr};
        ScopedSetting temp{"DOS_TEMP", "C:\\UTIL"};
        EXPECT_EQ(ExecProgram("PROG", "", ALL_MEDIA, ALWAYS, true), 0);
        EXPECT_EQ(LastSwapFileName(), "C:\\UTIL\\T0001000.TMP");
    }
}

TEST_F(SwapFile, BeforeDos3TheNameIsMadeUniqueByHand) {
    StartDos(fake_dos::Settings{.dosMajor = 2, .dosMinor = 11, .emsKilobytes = 0, .xmsKilobytes = 0});
    scratch.Write("TMP/MORVAK.$$$");
    scratch.Write("TMP/MORVAK.$$%");
    EXPECT_EQ(ExecProgram("PROG", "", ALL_MEDIA, ALWAYS, true), 0);
    EXPECT_EQ(LastSwapFileName(), "C:\\TMP\\MORVAK.$$&");
    EXPECT_FALSE(Exists("TMP/MORVAK.$$&"));
    Text name;
    scratch.Write("TMP/MORVAK.$$Z");
    ASSERT_TRUE(MakePreDos3SwapName("C:\\TMP\\", name));
    EXPECT_EQ(name, "C:\\TMP\\MORVAK.$$&");
}

TEST_F(SwapFile, TheSizeIsReservedUnlessTold) {
    SwapState state;
    ASSERT_EQ(PrepareSwap(SWAP_FILE | DOS_TEMP_NAME | KEEP_ENVIRONMENT, "C:\\TMP\\", state), SWAP_TO_FILE);
    const uint32_t expected = (fake_dos::Settings().mainBlockParagraphs - RESIDENT_PARAGRAPHS) +
                              (fake_dos::Settings().extraBlockParagraphs + 2u);
    EXPECT_EQ(state.totalParagraphs, expected);
    EXPECT_EQ(std::filesystem::file_size(tmp + "/T0001000.TMP"), expected * 16u);
    ReleaseSwap(state);
    EXPECT_FALSE(Exists("TMP/T0001000.TMP"));

    for (const uint16_t extra : {uint16_t(NO_PREALLOCATE), uint16_t(CHECK_NETWORK)}) {
        StartDos(fake_dos::Settings{.emsKilobytes = 0, .xmsKilobytes = 0, .filesRemote = true});
        SwapState unreserved;
        ASSERT_EQ(PrepareSwap(static_cast<uint16_t>(SWAP_FILE | DOS_TEMP_NAME | extra), "C:\\TMP\\", unreserved),
                  SWAP_TO_FILE);
        EXPECT_EQ(std::filesystem::file_size(tmp + "/T0001000.TMP"), 0u);
        ReleaseSwap(unreserved);
    }
}

// A file size limit stands in for a full disk: writes past it fail.
class FullDisk {
public:
    explicit FullDisk(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        previous_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FullDisk() {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, previous_);
    }

private:
    rlimit old_{};
    sighandler_t previous_;
};

TEST_F(SwapFile, AFullDiskIsCaughtAtReservationOrWriting) {
    const std::vector<uint8_t> before = fakeDos->Conventional();
    {
        FullDisk full(64 * 1024);
        EXPECT_EQ(ExecProgram("PROG", "", ALL_MEDIA, ALWAYS, true), 0x101);
        EXPECT_EQ(ExecProgram("PROG", "", ALL_MEDIA | NO_PREALLOCATE, ALWAYS, true), 0x502);
    }
    EXPECT_FALSE(fakeDos->LastExec().ran);
    EXPECT_TRUE(std::filesystem::is_empty(tmp));  // the half-made files are deleted
    ExpectMemoryAsBefore(before);
    EXPECT_EQ(ExecProgram("PROG", "", ALL_MEDIA, ALWAYS, true), 0);
}

}  // namespace
