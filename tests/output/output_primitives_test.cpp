// The output primitives, observed at the fake port and on the local screen.
#include "output_fixture.h"
#include "runtime/output/output_primitives.h"

namespace {

using PrimitivesTest = OutputTest;

// Both helpers return an unfinished sequence: the closing "m" is missing, because a background
// part may still be joined to the foreground part.
TEST(AnsiColourText, ForegroundAndBackgroundSequences) {
    struct Case {
        uint8_t attribute;
        const char* expected;
    };
    // Take 137, which is 128 + 8 + 1: the 128 gives "5", the 8 gives "1", and colour 1 becomes 34,
    // because the PC keeps blue in bit 0 where ANSI keeps red.
    const Case cases[] = {
        {7, "\x1b[0;37"}, {14, "\x1b[0;1;33"}, {128, "\x1b[5;30"}, {137, "\x1b[5;1;34"},
        {0, "\x1b[0;30"}, {1, "\x1b[0;34"},    {15, "\x1b[0;1;37"}, {143, "\x1b[5;1;37"},
    };
    for (const Case& c : cases) EXPECT_EQ(AnsiForeground(c.attribute).Str(), c.expected) << int(c.attribute);
    // The flag tells whether a foreground part comes before: true gives a piece to append, false
    // opens an escape sequence of its own.
    EXPECT_EQ(AnsiBackground(4, true).Str(), ";41");
    EXPECT_EQ(AnsiBackground(1, false).Str(), "\x1b[44");
}

TEST_F(PrimitivesTest, SetColourSendsOnlyWithAnsi) {
    GoRemote(true);
    SetColour(7, 0);
    SetColour(14, 1);
    SetColour(128, 0);
    SetColour(143, 7);
    EXPECT_EQ(fakeLine.sent, "\x1b[0;37;40m\x1b[0;1;33;44m\x1b[5;30;40m\x1b[5;1;37;47m");
    // 0xFF is blink (0x80), background 7 in bits 4 to 6 (0x70), bright (0x08) and foreground 7.
    EXPECT_EQ(LocalColour(), 0xFF) << "locally, bright set by the earlier colour stays until a reset";

    fakeLine.sent.clear();
    Session.AnsiMode = false;
    SetColour(14, 1);
    EXPECT_EQ(fakeLine.sent, "");
}

TEST_F(PrimitivesTest, CursorSequencesGoOutWhateverAnsiModeSays) {
    GoRemote(false);
    GotoXY(10, 5);
    GotoXY(1, 1);
    // Out-of-range values go out as given, not clamped. The sequence puts the row first, so column
    // 200, row 0 is sent as 0;200.
    GotoXY(200, 0);
    SaveCursor();
    RestoreCursor();
    NewLine();
    EXPECT_EQ(fakeLine.sent, "\x1b[5;10H\x1b[1;1H\x1b[0;200H\x1b[s\x1b[u\r\n");
}

TEST_F(PrimitivesTest, ClearScreenSendsItsBytesWithoutCarrierCheckAndClearsTheLocalWindow) {
    GoRemote(false);
    fakeLine.carrier = false;
    Feed("junk");
    // Set before the clear, so that the attribute check below proves that blank cells take the
    // current local colour.
    SetLocalColour(0x1E);
    ClearScreen();
    EXPECT_EQ(fakeLine.sent, "\x1b[2J");
    EXPECT_EQ(RowText(1, 1, 4), "    ");
    EXPECT_EQ(CellAt(1, 1).attribute, 0x1E);
    EXPECT_EQ(LocalWhereX(), 1);
    EXPECT_EQ(LocalWhereY(), 1);
}

TEST_F(PrimitivesTest, LocalModeKeepsEverythingOffThePort) {
    GoRemote(true);
    // Session.Port still points at the fake port, so LocalMode alone has to hold the bytes back.
    Session.LocalMode = true;
    ClearScreen();
    GotoXY(3, 3);
    pc::PushKey('a');
    PurgeTypeAhead();
    EXPECT_EQ(fakeLine.sent, "");
    EXPECT_EQ(fakeLine.inputFlushes, 0);
    EXPECT_EQ(LocalWhereX(), 3);
}

TEST_F(PrimitivesTest, PurgeTypeAheadEmptiesKeyboardAndReceiveRing) {
    GoRemote(true);
    pc::PushKey('x');
    pc::PushKey(0, 0x3B);  // an extended key: two bytes
    PurgeTypeAhead();
    EXPECT_FALSE(pc::KeyPressed());
    EXPECT_EQ(fakeLine.inputFlushes, 1);
}

TEST_F(PrimitivesTest, SendByteWaitsUntilTheDriverHasRoom) {
    GoRemote(true);
    // Five refusals and one acceptance make the six calls expected below.
    fakeLine.refusalsLeft = 5;
    SendByte('Z');
    EXPECT_EQ(fakeLine.sent, "Z");
    EXPECT_EQ(fakeLine.transmitReadyCalls, 6) << "one test per yield, then the accepting one";
}

TEST_F(PrimitivesTest, SendByteWithoutAnOpenPortDoesNotWaitForever) {
    Session.Port = nullptr;
    // The missing port has to be noticed before the wait for room begins. If it were not, the test
    // would hang instead of failing an expectation.
    InstallNullDriver();  // TransmitReady would say "no room" for ever
    SendByte('Z');
    SUCCEED();
}

}  // namespace
