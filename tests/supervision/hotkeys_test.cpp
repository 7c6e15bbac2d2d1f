// The sysop's hotkeys through the door's wait for a key: what each one
// changes, sends, sounds and shows, which need Shift, and that the caller's
// bytes never act as hotkeys.
#include <gtest/gtest.h>

#include <chrono>

#include "runtime/session/door_lifecycle.h"
#include "sysop_fixture.h"

namespace {

class Hotkeys : public SysopTest {};

struct StepCase {
    const char* what;
    uint8_t scan;
    int start;
    int expected;
};

TEST_F(Hotkeys, LevelStepsStayWithinTheirRange) {
    const StepCase cases[] = {
        {"PgUp adds 5", SCAN_PAGE_UP, 110, 115},
        {"PgUp from 253 stops at 255", SCAN_PAGE_UP, 253, 255},
        {"PgUp at 255", SCAN_PAGE_UP, 255, 255},
        {"PgUp leaves a level above the range alone", SCAN_PAGE_UP, 1000, 1000},
        {"PgDn takes 5", SCAN_PAGE_DOWN, 110, 105},
        {"PgDn from 3 stops at 0", SCAN_PAGE_DOWN, 3, 0},
        {"PgDn at 0", SCAN_PAGE_DOWN, 0, 0},
        {"PgDn brings a level above the range to 255", SCAN_PAGE_DOWN, 1000, 255},
    };
    for (const StepCase& c : cases) {
        Session.Record.SetWord(drop_file::SECURITY_LEVEL, static_cast<uint16_t>(c.start));
        PressAndWait(c.scan, true);
        EXPECT_EQ(Level(), c.expected) << c.what;
    }
}

TEST_F(Hotkeys, MinuteStepsStayWithinTheirRange) {
    const StepCase cases[] = {
        {"Up adds 1", SCAN_UP, 45, 46},           {"Up at 999", SCAN_UP, 999, 999},
        {"Right adds 5", SCAN_RIGHT, 45, 50},     {"Right from 997 stops at 999", SCAN_RIGHT, 997, 999},
        {"Down takes 1", SCAN_DOWN, 45, 44},      {"Down at 0", SCAN_DOWN, 0, 0},
        {"Left takes 5", SCAN_LEFT, 45, 40},      {"Left from 2 stops at 0", SCAN_LEFT, 2, 0},
        {"Up leaves 1200 alone", SCAN_UP, 1200, 1200},
        {"Down brings 1200 to 999", SCAN_DOWN, 1200, 999},
        {"Down leaves a negative allowance alone", SCAN_DOWN, -1, -1},
    };
    for (const StepCase& c : cases) {
        Session.MinutesAtStart = static_cast<int16_t>(c.start);
        PressAndWait(c.scan, true);
        EXPECT_EQ(Session.MinutesAtStart, c.expected) << c.what;
    }
}

TEST_F(Hotkeys, MinutesLeftCanBeNegativeThoughTheAllowanceIsNot) {
    GiveCallerMinutes(3);
    Session.TimeLimitCheck = false;
    Session.StartHour = static_cast<uint16_t>(Session.StartHour - 1);   // started an hour ago
    PressAndWait(SCAN_F2);
    PressAndWait(SCAN_LEFT, true);
    EXPECT_EQ(Session.MinutesAtStart, 0);
    EXPECT_EQ(MinutesLeft(), -60);
    EXPECT_EQ(Cells(2, false, 6, 10), "[-60]");
}

TEST_F(Hotkeys, WithoutShiftTheShiftKeysReachTheDoor) {
    const std::pair<uint8_t, uint8_t> keys[] = {
        {SCAN_INSERT, KEY_INSERT}, {SCAN_DELETE, KEY_DELETE},     {SCAN_HOME, KEY_HOME}, {SCAN_END, KEY_END},
        {SCAN_PAGE_UP, KEY_PAGE_UP}, {SCAN_PAGE_DOWN, KEY_PAGE_DOWN}, {SCAN_UP, KEY_UP},   {SCAN_DOWN, KEY_DOWN},
        {SCAN_RIGHT, KEY_RIGHT},   {SCAN_LEFT, KEY_LEFT},
    };
    GoRemote();
    for (const auto& [scan, code] : keys) {
        Press(scan);
        EXPECT_EQ(GetKey(), code);
    }
    EXPECT_EQ(Level(), 110);
    EXPECT_EQ(Session.MinutesAtStart, 45);
    EXPECT_EQ(Session.Record.GetByte(drop_file::VIP), 0);
    EXPECT_EQ(Session.Record.GetByte(drop_file::KILL_USER), 0);
    EXPECT_TRUE(tones.empty());
    EXPECT_EQ(callerLine.sent, "");
    EXPECT_FALSE(TallScreenOn);
}

TEST_F(Hotkeys, CallerBytesEqualToHotkeyCodesStayCallerKeys) {
    GoRemote();
    // F1, Alt-C, Alt-Q, Alt-H, Alt-L as raw codes, and the caller's xterm
    // F1 and Shift-Up sequences, while the local keyboard's last key had
    // Shift down.
    Press(SCAN_UP, true);
    LetTheDoorWait();
    Receive("\xBB\xAE\x90\xA3\xA6");
    for (uint8_t code : {187, 174, 144, 163, 166}) EXPECT_EQ(GetKey(), code);
    Receive("\x1bOP");
    EXPECT_EQ(GetKey(), 'O');
    EXPECT_EQ(GetKey(), 'P');
    Receive("\x1b[A");
    EXPECT_EQ(GetKey(), KEY_UP);
    EXPECT_FALSE(StatusBarShown);
    EXPECT_EQ(Session.MinutesAtStart, 46) << "only the sysop's Shift-Up counted";
}

TEST_F(Hotkeys, BeepAndSweepTones) {
    PressAndWait(SCAN_PAGE_UP, true);
    EXPECT_EQ(tones, (std::vector<std::pair<unsigned, uint16_t>>{{200, 5}, {0, 0}}));
    for (bool setting : {true, false}) {
        tones.clear();
        PressAndWait(SCAN_DELETE, true);
        EXPECT_EQ(Session.Record.GetByte(drop_file::KILL_USER), setting ? 1 : 0);
        ASSERT_EQ(tones.size(), 2002u);
        // Setting the flag falls from 4000 Hz, clearing it rises from 2000.
        EXPECT_EQ(tones.front(), std::make_pair(setting ? 4000u : 2000u, uint16_t{1}));
        EXPECT_EQ(tones[2000], std::make_pair(setting ? 2000u : 4000u, uint16_t{1}));
        EXPECT_EQ(tones[1].first, setting ? 3999u : 2001u);
        EXPECT_EQ(tones.back().first, 0u);
    }
    tones.clear();
    PressAndWait(SCAN_INSERT, true);
    EXPECT_EQ(Session.Record.GetByte(drop_file::VIP), 1);
    EXPECT_EQ(tones, (std::vector<std::pair<unsigned, uint16_t>>{{200, 5}, {0, 0}}));
}

TEST_F(Hotkeys, FlagsToggleFromAnyValue) {
    Session.Record.SetByte(drop_file::VIP, 0x7F);
    Session.Record.SetByte(drop_file::KILL_USER, 2);
    PressAndWait(SCAN_INSERT, true);
    PressAndWait(SCAN_DELETE, true);
    EXPECT_EQ(Session.Record.GetByte(drop_file::VIP), 0);
    EXPECT_EQ(Session.Record.GetByte(drop_file::KILL_USER), 0);
    PressAndWait(SCAN_INSERT, true);
    EXPECT_EQ(Session.Record.GetByte(drop_file::VIP), 1);
}

TEST_F(Hotkeys, ShiftHomeRingsTheCallersBell) {
    GoRemote();
    PressAndWait(SCAN_HOME, true);
    EXPECT_EQ(callerLine.sent, "\x07");
}

TEST_F(Hotkeys, AltQThrowsTheCallerOutWithACountdownAndLevelOne) {
    RealClock();
    GoRemote();
    Session.Host.bytes[host_config::BOARD_NAME.offset] = 9;
    std::copy_n("The Board", 9, Session.Host.bytes.begin() + host_config::BOARD_NAME.offset + 1);
    const auto start = std::chrono::steady_clock::now();
    Press(SCAN_ALT_Q);
    EXPECT_EQ(EndLevelOf([] { GetKey(); }), 1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(callerLine.sent,
              "\x1b[0;1;37;40m\x1b[2J\x07\r\n"
              "The Sysop is throwing you uut of the door!\r\n"
              "Standby as control returns to The Board\r\n"
              "5 4 3 2 1 Poff!");
    EXPECT_GE(took, std::chrono::milliseconds(950)) << "five steps of 200 ms";
    EXPECT_TRUE(callerLine.dtrLevels.empty()) << "the caller stays online";
    EXPECT_TRUE(ScreenHolds("5 4 3 2 1 Poff!"));
}

TEST_F(Hotkeys, AltHHangsUpWithoutAWord) {
    GoRemote();
    Press(SCAN_ALT_H);
    EXPECT_EQ(EndLevelOf([] { GetKey(); }), 0);
    EXPECT_EQ(callerLine.sent, "");
    ASSERT_FALSE(callerLine.dtrLevels.empty());
    EXPECT_FALSE(callerLine.dtrLevels.front()) << "DTR dropped";
}

TEST_F(Hotkeys, AltLLocksOutWithOrWithoutTheLockoutScreen) {
    for (bool withFile : {true, false}) {
        SetUp();
        GoRemote();
        UseTextDirectory();
        if (withFile) WriteTextFile("LOCKOUT.ANS", "\x1b[31mLocked out|07 @USER@");
        Press(SCAN_ALT_L);
        EXPECT_EQ(EndLevelOf([] { GetKey(); }), 0);
        EXPECT_EQ(Level(), 0);
        EXPECT_EQ(callerLine.sent, withFile ? "\x1b[31mLocked out|07 @USER@\r\n" : "") << "sent raw";
        ASSERT_FALSE(callerLine.dtrLevels.empty()) << withFile;
        EXPECT_FALSE(callerLine.dtrLevels.front());
        TearDown();
    }
}

// A host's log learns why the call ended: one line on standard error.
TEST_F(Hotkeys, TheSysopsEndingsAreReportedOnStandardError) {
    const struct {
        uint8_t scanCode;
        const char* line;
    } cases[] = {
        {SCAN_ALT_H, ": the sysop hung up on the caller (exit level 0)\n"},
        {SCAN_ALT_L, ": the sysop locked the caller out (security level 0) and hung up (exit level 0)\n"},
        {SCAN_ALT_Q, ": the sysop threw the caller out of the door (exit level 1)\n"},
    };
    for (const auto& c : cases) {
        SetUp();
        RealClock();
        GoRemote();
        Press(c.scanCode);
        testing::internal::CaptureStderr();
        EndLevelOf([] { GetKey(); });
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_NE(errors.find(c.line), std::string::npos) << errors;
        TearDown();
    }
}

TEST_F(Hotkeys, AltGSendsEightToTwentyTwoCharactersFrom33To254) {
    GoRemote();
    SeedGarbage(20261224);
    std::size_t shortest = 99, longest = 0;
    uint8_t lowest = 255, highest = 0;
    for (int press = 0; press < 300; ++press) {
        callerLine.sent.clear();
        PressAndWait(SCAN_ALT_G);
        shortest = std::min(shortest, callerLine.sent.size());
        longest = std::max(longest, callerLine.sent.size());
        for (char c : callerLine.sent) {
            lowest = std::min(lowest, static_cast<uint8_t>(c));
            highest = std::max(highest, static_cast<uint8_t>(c));
        }
    }
    EXPECT_EQ(shortest, 8u);
    EXPECT_EQ(longest, 22u);
    EXPECT_EQ(lowest, 33);
    EXPECT_EQ(highest, 254);
}

TEST_F(Hotkeys, AltSClearsBothScreens) {
    for (bool local : {false, true}) {
        SetUp();
        GoRemote();
        Session.LocalMode = local;
        PressAndWait(SCAN_F5);
        Print("\x1b[5;1Hsome text");
        PressAndWait(SCAN_ALT_S);
        EXPECT_EQ(callerLine.sent, local ? "" : "\x1b[5;1Hsome text\x1b[2J");
        EXPECT_FALSE(ScreenHolds("some text"));
        EXPECT_EQ(pc::CursorScreenRow(), 3) << "the window under the bar is cleared";
        EXPECT_EQ(Cells(1, false, 1, 6), " Alt: ") << "the bar stays";
    }
}

// The tests' process names no command processor (no COMSPEC, no
// COMMAND.COM on its PATH), so Alt-J meets the box that says so.
constexpr uint8_t ESC_SCAN = 1;
constexpr const char* NO_PROCESSOR_TEXT = "No command processor";

TEST_F(Hotkeys, AltJLeavesForTheShellAndDiscardsWhatWasTypedMeanwhile) {
    GoRemote();
    Press(SCAN_ALT_J);
    PushLocal("typed ahead");
    pc::PushKey(KEY_ESC, ESC_SCAN);
    Receive("caller ahead");
    Receive("z", /*pollsBeforeFirst=*/3);
    EXPECT_EQ(GetKey(), 'z');
    EXPECT_EQ(callerLine.sent, "SysOp has left the building...Thnx for waiting.");
    EXPECT_EQ(callerLine.inputFlushes, 1);
}

TEST_F(Hotkeys, AltJWithoutACommandProcessorHoldsItsBoxUntilEscThenTheDoorsScreenIsBack) {
    // The screen a door that printed both texts has, with no shell between.
    GoRemote();
    Print("The door's own screen\r\n");
    Print(SHELL_LEAVING);
    Print(SHELL_BACK);
    const std::string expected = pc::DumpCharacters() + pc::DumpAttributes();
    SetUp();

    GoRemote();
    Print("The door's own screen\r\n");
    // Keys come while the box shows: a command for the shell, then Esc.
    int looksAtTheBox = 0;
    bool escPressed = false;
    callerLine.onCarrierLook = [&] {
        if (!ScreenHolds(NO_PROCESSOR_TEXT)) return;
        ++looksAtTheBox;
        if (looksAtTheBox == 1) PushLocal("dir\r");
        if (looksAtTheBox == 3) pc::PushKey(KEY_ESC, ESC_SCAN), escPressed = true;
    };
    Press(SCAN_ALT_J);
    Receive("z", /*pollsBeforeFirst=*/3);
    EXPECT_EQ(GetKey(), 'z');
    callerLine.onCarrierLook = nullptr;
    EXPECT_TRUE(escPressed) << "the box went before Esc (seen " << looksAtTheBox << " times)";
    EXPECT_EQ(callerLine.sent, "The door's own screen\r\nSysOp has left the building...Thnx for waiting.");
    EXPECT_EQ(pc::DumpCharacters() + pc::DumpAttributes(), expected);
}

TEST_F(Hotkeys, AltJBoxGivesWayWhenTheCallerHangsUp) {
    GoRemote();
    callerLine.onCarrierLook = [] {
        if (ScreenHolds(NO_PROCESSOR_TEXT)) callerLine.carrier = false;
    };
    Press(SCAN_ALT_J);
    EXPECT_EQ(EndLevelOf([] { GetKey(); }), 99);
    EXPECT_FALSE(ScreenHolds(NO_PROCESSOR_TEXT));
}

struct LinesCase {
    const char* what;
    pc::VideoAdapter adapter;
    bool barShown;
    std::vector<int> rowsAfterEachPress;
};

TEST_F(Hotkeys, ShiftEndSwitchesScreenLines) {
    const LinesCase cases[] = {
        {"VGA", pc::VideoAdapter::Vga, false, {50, 25, 50}},
        {"VGA under the bar", pc::VideoAdapter::Vga, true, {50, 25}},
        {"EGA", pc::VideoAdapter::Ega, true, {43, 25}},
        {"no EGA or VGA", pc::VideoAdapter::Cga, true, {25, 25}},
    };
    for (const LinesCase& c : cases) {
        SetUp();
        pc::SetVideoAdapter(c.adapter);
        if (c.barShown) PressAndWait(SCAN_F7);
        SetLocalColour(0x1E);
        for (int rows : c.rowsAfterEachPress) {
            PressAndWait(SCAN_END, true);
            EXPECT_EQ(pc::ScreenRows(), rows) << c.what;
            EXPECT_EQ(TallScreenOn, rows != 25) << c.what;
            EXPECT_EQ(LocalColour(), 0x1E) << c.what << ": the colour in use stays";
            EXPECT_EQ(pc::WindowTop(), c.barShown ? 3 : 1) << c.what;
            EXPECT_EQ(pc::WindowBottom(), rows) << c.what;
            if (c.barShown) {
                ExpectBarRow(1, " Shift: [^Insert^] Toggle Vip  User    [^Home^] Will Send Bell To Wpke User Up ;)",
                             c.what);
            }
        }
        TearDown();
    }
}

TEST_F(Hotkeys, TheDoorsEndingGivesTheScreenBackIn25Rows) {
    Session.SavedVideoMode = pc::VideoMode();
    Session.SavedScreenRows = 25;
    PressAndWait(SCAN_END, true);
    ASSERT_EQ(pc::ScreenRows(), 50);
    RuntimeExitProc();
    EXPECT_EQ(pc::ScreenRows(), 25);
    EXPECT_EQ(pc::VideoMode(), 3);
}

TEST_F(Hotkeys, ShiftEndWithoutAVideoBiosChangesNothing) {
    pc::RegisterSoftwareInterrupt(0x10, nullptr);
    Print("kept");
    PressAndWait(SCAN_END, true);
    EXPECT_EQ(pc::ScreenRows(), 25);
    EXPECT_FALSE(TallScreenOn);
    EXPECT_TRUE(ScreenHolds("kept"));
}

TEST_F(Hotkeys, MonochromeScreenGoesBackToTheMonochromeMode) {
    pc::SetVideoMode(7);
    Session.MonoDisplay = true;
    pc::SetVideoAdapter(pc::VideoAdapter::Ega);
    PressAndWait(SCAN_END, true);
    EXPECT_EQ(pc::ScreenRows(), 43);
    PressAndWait(SCAN_END, true);
    EXPECT_EQ(pc::ScreenRows(), 25);
    EXPECT_EQ(pc::VideoMode(), 7);
}

}  // namespace
