// Chat between the sysop and the caller: both sides' keys echoed on both
// screens in their colours, Backspace, Enter and Esc from either side, with
// and without the CHATSTART and CHATEND screens.
#include <gtest/gtest.h>

#include <deque>

#include "runtime/supervision/chat.h"
#include "sysop_fixture.h"

namespace {

constexpr const char* SYSOP_COLOUR = "\x1b[1;33m";    // yellow: 0Eh locally
constexpr const char* CALLER_COLOUR = "\x1b[1;36m";   // light cyan: 0Bh

struct Typed {
    bool byCaller;
    uint8_t key;
    uint8_t scan = 0;   // a local extended key
    int hold = 0;       // a caller's byte is not ready for this many polls
};

// A key right after an Esc must not come within GetKey's look for the rest
// of a sequence, or the Esc would be taken as its start.
constexpr int AFTER_ESC = ESCAPE_FOLLOW_CHECKS + 3;

// Keys from both sides in a fixed order: the next one is let through only
// when the wait has taken the one before.
std::deque<Typed> script;
void ReleaseNextKey() {
    if (script.empty() || !callerLine.incoming.empty() || pc::KeyPressed()) return;
    const Typed next = script.front();
    script.pop_front();
    if (next.byCaller) {
        callerLine.incoming.push_back({next.key, next.hold});
    } else {
        pc::PushKey(next.key, next.scan);
    }
}

class Chat : public SysopTest {
protected:
    void SetUp() override {
        SysopTest::SetUp();
        GoRemote();
        UseTextDirectory();
        Session.Host.SetSysopChatColour(SYSOP_COLOUR);
        Session.Host.SetCallerChatColour(CALLER_COLOUR);
        callerLine.onPoll = ReleaseNextKey;
    }
    void Type(std::initializer_list<Typed> keys) { script.assign(keys); }
};

TEST_F(Chat, BothSidesAreEchoedInTheirColoursOnBothScreens) {
    WriteTextFile("CHATSTART.ANS", "Chat opened");
    WriteTextFile("CHATEND.ANS", "Chat closed");
    ShowStatusPage(1);
    Type({{false, 'h'}, {false, 'i'}, {true, 'y'}, {true, 8}, {false, 0, SCAN_F2}, {false, 13}, {true, 'o'},
          {false, 'k'}, {true, 27}});
    RunChat();
    EXPECT_EQ(callerLine.sent, std::string("Chat opened\r\n") + SYSOP_COLOUR + "h" + SYSOP_COLOUR + "i" +
                                   CALLER_COLOUR + "y" + "\x1b[1D " + CALLER_COLOUR + "\b" + "\r\n" + SYSOP_COLOUR +
                                   "\r" + CALLER_COLOUR + "o" + SYSOP_COLOUR + "k" + CALLER_COLOUR +
                                   "Chat closed\r\n");
    // F2 during the chat acts as a hotkey and is not echoed.
    EXPECT_EQ(Cells(1, false, 1, 6), " LvL [");
    EXPECT_EQ(Cells(3, false, 1, 12), "Chat opened ");
    EXPECT_EQ(Cells(4, false, 1, 3), "hi ") << "the caller's Backspace erased the y";
    EXPECT_EQ(AttributeAt(1, 4), 0x0E);
    EXPECT_EQ(AttributeAt(2, 4), 0x0E);
    EXPECT_EQ(Cells(5, false, 1, 2), "ok");
    EXPECT_EQ(AttributeAt(1, 5), 0x0B);
    EXPECT_EQ(AttributeAt(2, 5), 0x0E);
    EXPECT_EQ(Cells(5, false, 3, 13), "Chat closed");
}

TEST_F(Chat, WithoutTheBannersTheChatStartsAndEndsSilently) {
    Type({{true, 'a'}, {false, 8}, {true, 'b'}, {false, 27}});
    RunChat();
    EXPECT_EQ(callerLine.sent, std::string(CALLER_COLOUR) + "a" + "\x1b[1D " + SYSOP_COLOUR + "\b" + CALLER_COLOUR + "b" +
                                   SYSOP_COLOUR);
    EXPECT_EQ(Cells(1, false, 1, 3), "b  ");
    EXPECT_EQ(AnsiParserState(), 0) << "the Esc that ends the chat leaves no sequence open";
}

TEST_F(Chat, AChatInsideAChatEndsWithItsOwnEsc) {
    Type({{false, 0, SCAN_ALT_C}, {true, 'x'}, {true, 27}, {true, 'y', 0, AFTER_ESC}, {false, 27}});
    RunChat();
    EXPECT_EQ(callerLine.sent,
              std::string(CALLER_COLOUR) + "x" + CALLER_COLOUR + CALLER_COLOUR + "y" + SYSOP_COLOUR);
}

TEST_F(Chat, ACallersCursorKeyIsEchoedAsItsOneCode) {
    Type({{true, 27}, {true, '['}, {true, 'A'}, {false, 27}});
    RunChat();
    EXPECT_EQ(callerLine.sent, std::string(CALLER_COLOUR) + "\xC8" + SYSOP_COLOUR);
}

}  // namespace
