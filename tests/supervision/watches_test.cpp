// The watches of the wait for a key: carrier, the caller's minutes (the
// two-minute warning and the end of the time), and inactivity (the warning
// at 120 s and the end at 180 s with the TIMEOUT screen). The clock runs fast
// for the inactivity cases, so three minutes pass in about a second.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "runtime/output/local_console.h"
#include "tests/supervision/key_fixture.h"

namespace {

const std::string TIME_WARNING_BYTES =
    std::string("\x1b[1A\x07\x07") + TIME_WARNING_MESSAGE + "\x1b[1B\x1b[53D";
const std::string INACTIVITY_WARNING_BYTES =
    "\x1b[1A\x07\x07Warning: Inactivity timeout in 60 sec.\x1b[1B\x1b[38D";
const std::string NO_CARRIER_LINE = "No carrier..., Exiting with error level 99.";

class WatchTest : public KeyTest {};

TEST_F(WatchTest, LostCarrierEndsWithLevel99WithoutHangingUp) {
    GoRemote();
    int polls = 0;
    callerLine.onPoll = [&] {
        if (++polls == 10) callerLine.carrier = false;
    };
    EXPECT_EQ(EndLevelOf([] { GetKey(); }), 99);
    EXPECT_EQ(RowText(1, 1, static_cast<int>(NO_CARRIER_LINE.size())), NO_CARRIER_LINE);
    EXPECT_EQ(LocalWhereY(), 2) << "the message ends with a line end";
    EXPECT_EQ(callerLine.sent, "") << "nothing more goes to the caller";
    EXPECT_TRUE(callerLine.dtrLevels.empty()) << "the line is left to the host";
}

TEST_F(WatchTest, CarrierIsLookedAtBeforeAKeyIsTaken) {
    GoRemote();
    callerLine.carrier = false;
    Receive("x");
    PushLocal("y");
    EXPECT_EQ(EndLevelOf([] { GetKey(); }), 99);
    Session.CarrierCheck = false;
    EXPECT_EQ(GetKey(), 'y') << "with the check off the wait goes on";
}

TEST_F(WatchTest, MinutesLeftCountsFromTheStartMinute) {
    struct Case {
        const char* now;
        uint16_t startHour, startMinute;
        int16_t minutesAtStart;
        int16_t expected;
    };
    const Case cases[] = {
        {"2026-03-02 10:15:59", 10, 0, 60, 45},     // seconds are ignored
        {"2026-03-03 00:00:00", 23, 50, 30, 20},    // hour 0 counts as 24 after 23
        {"2026-03-02 10:30:00", 9, 0, 5, -85},      // used up: negative
        {"2026-03-03 00:30:00", 22, 30, 120, 1440}, // no other wrap is corrected
    };
    for (const Case& c : cases) {
        SetClock(std::string(c.now) + "*0.00001");
        Session.StartHour = c.startHour;
        Session.StartMinute = c.startMinute;
        Session.MinutesAtStart = c.minutesAtStart;
        EXPECT_EQ(MinutesLeft(), c.expected) << c.now;
    }
}

enum class Outcome { Nothing, Warning, End };

TEST_F(WatchTest, TheCallersMinutesWarnAtTwoAndEndAtZero) {
    struct Case {
        const char* what;
        void (*set)();
        Outcome outcome;
    };
    const Case cases[] = {
        {"three left", [] { GiveCallerMinutes(3); }, Outcome::Nothing},
        {"two left", [] { GiveCallerMinutes(2); }, Outcome::Warning},
        {"one left", [] { GiveCallerMinutes(1); }, Outcome::Nothing},
        {"none left", [] { GiveCallerMinutes(0); }, Outcome::End},
        {"ran out five minutes ago",
         [] {
             GiveCallerMinutes(0);
             Session.StartHour = 9;
             Session.StartMinute = 55;
         },
         Outcome::End},
        {"negative from the drop file", [] { GiveCallerMinutes(-5); }, Outcome::Nothing},
        {"no drop file: no start time to count from",
         [] {
             GiveCallerMinutes(0);
             Session.DropFileLoaded = false;
             Session.StartHour = 0;
             Session.StartMinute = 0;
         },
         Outcome::Nothing},
        {"time limit off",
         [] {
             GiveCallerMinutes(0);
             Session.TimeLimitCheck = false;
         },
         Outcome::Nothing},
    };
    for (const Case& c : cases) {
        SetUp();
        GoRemote();
        c.set();
        LocalGotoXY(10, 5);
        PushLocal("k");
        uint8_t key = 0;
        const std::optional<int> level = EndLevelOf([&] { key = GetKey(); });
        switch (c.outcome) {
            case Outcome::Nothing:
                EXPECT_FALSE(level) << c.what;
                EXPECT_EQ(key, 'k') << c.what;
                EXPECT_EQ(callerLine.sent, "") << c.what;
                break;
            case Outcome::Warning:
                EXPECT_EQ(key, 'k') << c.what << ": the warning does not swallow the key";
                EXPECT_EQ(callerLine.sent, TIME_WARNING_BYTES) << c.what;
                EXPECT_EQ(RowText(4, 10, 53), TIME_WARNING_MESSAGE) << c.what << ": on the line above";
                EXPECT_EQ(LocalWhereX(), 10) << c.what << ": cursor back";
                EXPECT_EQ(LocalWhereY(), 5) << c.what;
                break;
            case Outcome::End:
                EXPECT_EQ(level, 0) << c.what;
                EXPECT_EQ(key, 0) << c.what << ": a key typed as the time runs out is not returned";
                EXPECT_EQ(callerLine.sent, std::string("\x1b[0;37;40m\r\n") + TIME_EXPIRED_MESSAGE) << c.what;
                EXPECT_EQ(callerLine.dtrLevels, (std::vector<bool>{false, true})) << c.what << ": hung up";
                break;
        }
        TearDown();
    }
}

TEST_F(WatchTest, TheTwoMinuteWarningComesOncePerRun) {
    GoRemote();
    GiveCallerMinutes(2);
    PushLocal("ab");
    EXPECT_EQ(GetKey(), 'a');
    EXPECT_EQ(GetKey(), 'b');
    EXPECT_EQ(CountOf(callerLine.sent, TIME_WARNING_MESSAGE), 1);
    EXPECT_TRUE(TimeWarningGiven);
}

TEST_F(WatchTest, TheTimeLimitEndInLocalModeDoesNotTouchThePort) {
    GiveCallerMinutes(0);
    PushLocal("k");
    EXPECT_EQ(EndLevelOf([] { GetKey(); }), 0);
    EXPECT_EQ(RowText(2, 1, 55), TIME_EXPIRED_MESSAGE) << "after a line end";
    EXPECT_EQ(callerLine.byteReadyCalls, 0);
    EXPECT_TRUE(callerLine.dtrLevels.empty());
}

// ---- inactivity, with the clock at 200 times real speed ----

class InactivityTest : public FastClockKeyTest {};

TEST_F(InactivityTest, TheWarningComesAfterTwoMinutesOnTheLineAbove) {
    GoRemote();
    LocalGotoXY(10, 5);
    int32_t warnedAt = -1;
    callerLine.onPoll = [&] {
        if (InactivityWarned && warnedAt < 0) {
            warnedAt = SecondsSinceStart();
            Receive("k");
        }
    };
    EXPECT_EQ(GetKey(), 'k');
    EXPECT_GE(warnedAt, 120);
    EXPECT_LE(warnedAt, 125);
    EXPECT_EQ(callerLine.sent, INACTIVITY_WARNING_BYTES);
    EXPECT_EQ(RowText(4, 10, 38), "Warning: Inactivity timeout in 60 sec.");
    EXPECT_EQ(LocalWhereX(), 10);
    EXPECT_EQ(LocalWhereY(), 5);
}

TEST_F(InactivityTest, ThreeMinutesWithoutAKeyShowTimeoutAndHangUp) {
    const auto directory = std::filesystem::temp_directory_path() / ("key-input-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    const std::string screen = "\x1b[1;31mTIME |07OUT @USER@";
    std::ofstream(directory / "TIMEOUT.ANS", std::ios::binary) << screen << "\r\n";
    for (bool local : {false, true}) {
        SetUp();
        GoRemote();
        Session.LocalMode = local;
        const std::string path = directory.string() + "/";
        Session.Host.bytes[host_config::TEXT_FILE_PATH.offset] = static_cast<uint8_t>(path.size());
        std::copy(path.begin(), path.end(), Session.Host.bytes.begin() + host_config::TEXT_FILE_PATH.offset + 1);
        PipeCodesOn = false;  // the closing line turns them on again
        EXPECT_EQ(EndLevelOf([] { GetKey(); }), 0);
        const int32_t endedAt = SecondsSinceStart();
        EXPECT_GE(endedAt, 180);
        EXPECT_LE(endedAt, 186);
        if (local) {
            EXPECT_EQ(callerLine.sent, "");
            EXPECT_TRUE(callerLine.dtrLevels.empty()) << "no hang-up in local mode";
            EXPECT_TRUE(ScreenHolds("MORVAK: Inactivity occured at 10:0"));
            EXPECT_TRUE(ScreenHolds("TIME |07OUT @USER@")) << "the screen shown locally, raw";
        } else {
            const std::string& sent = callerLine.sent;
            EXPECT_EQ(CountOf(sent, INACTIVITY_WARNING_BYTES), 1) << "warned once";
            const auto shown = sent.find(screen + "\r\n\r\n");
            EXPECT_NE(shown, std::string::npos) << "the screen goes out raw, then a line end";
            const auto closing = sent.find("MORVAK: Inactivity occured at 10:0");
            EXPECT_NE(closing, std::string::npos) << sent;
            EXPECT_GT(closing, shown);
            EXPECT_EQ(sent.find("|07"), sent.find("|07OUT")) << "the closing line's colour code is expanded";
            EXPECT_TRUE(sent.ends_with(" on Monday March 2, 2026.")) << sent;
            EXPECT_EQ(callerLine.dtrLevels, (std::vector<bool>{false, true})) << "hung up";
        }
        TearDown();
    }
    std::filesystem::remove_all(directory);
}

bool TakeF1(uint8_t& key) { return key == KEY_F1; }

TEST_F(InactivityTest, ASysopHotkeyStartsTheCountAfresh) {
    SetSysopKeyHandler(TakeF1);
    GoRemote();
    bool hotkeyPressed = false;
    callerLine.onPoll = [&] {
        const int32_t now = SecondsSinceStart();
        if (!hotkeyPressed && now >= 100) {
            hotkeyPressed = true;
            pc::PushKey(0, 59);
        }
        if (now >= 200 && callerLine.incoming.empty()) Receive("z");
    };
    uint8_t key = 0;
    EXPECT_FALSE(EndLevelOf([&] { key = GetKey(); }).has_value()) << "no end at 180 s";
    EXPECT_EQ(key, 'z');
    EXPECT_EQ(callerLine.sent, "") << "100 s after the hotkey: no warning yet";
}

}  // namespace
