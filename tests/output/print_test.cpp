// Print and PrintLine: order of the expansions, the carrier check, the line
// end that fits, and the split between the port and the local screen.
#include "output_fixture.h"
#include "platform/program.h"
#include "runtime/output/colour_codes.h"

namespace {

class PrintTest : public OutputTest {
protected:
    void SetUp() override {
        // The base set-up has to run first: it resets the session and would undo what GoRemote
        // sets.
        OutputTest::SetUp();
        GoRemote(true);
    }
};

TEST_F(PrintTest, PlainTextGoesToPortAndScreenUnchanged) {
    const Text text("Hello, caller.");
    Print(text);
    EXPECT_EQ(fakeLine.sent, "Hello, caller.");
    EXPECT_EQ(RowText(1, 1, 14), "Hello, caller.");
    EXPECT_EQ(text.Str(), "Hello, caller.") << "the caller's text is not changed";
}

TEST_F(PrintTest, PipeCodesThenAtCodesAndEachOnlyWithItsSwitch) {
    // Code 12 is 8 + 4, bright red, hence "1;31" in the first sequence.
    Print("|12A@X1FB");
    EXPECT_EQ(fakeLine.sent, "\x1b[0;1;31mA\x1b[0;1;44mB");
    fakeLine.sent.clear();
    PipeCodesOn = false;
    AtCodesOn = false;
    Print("|12A@X1FB");
    EXPECT_EQ(fakeLine.sent, "|12A@X1FB");
}

TEST_F(PrintTest, PipeExpansionCanMakeAnAtCodeButNeverTheReverse) {
    // A host colour holding "@X1F" is inserted by the pipe pass and then
    // expanded by the @X pass; the @X pass's output is not searched again.
    Session.Host.SetHostColour(1, "@X1F");
    Print("|51");
    EXPECT_EQ(fakeLine.sent, "\x1b[0;1;44m");
    fakeLine.sent.clear();
    Session.Host.SetHostColour(1, "|12");
    // The reverse case: the inserted "|12" stays as plain characters, because the pipe pass is
    // over by the time the @X pass inserts it.
    Print("@X91");
    EXPECT_EQ(fakeLine.sent, "|12");
}

TEST_F(PrintTest, AtSignWithoutMacroPassesThroughTheMacroPass) {
    Print("mail me@home");
    EXPECT_EQ(fakeLine.sent, "mail me@home");
}

TEST_F(PrintTest, WithoutAnsiCodesVanishButTextIsSent) {
    Session.AnsiMode = false;
    Print("|14Hi @X1Fthere");
    EXPECT_EQ(fakeLine.sent, "Hi there");
}

TEST_F(PrintTest, PrintLineAddsAsMuchOfCrLfAsFits) {
    struct Case {
        std::size_t length;
        const char* ending;
    };
    // A Text holds at most 255 characters. 253 leave room for both CR and LF, 254 for the CR
    // alone, and 255 for neither, so no text is cut to make room.
    for (const Case& c : {Case{0, "\r\n"}, Case{253, "\r\n"}, Case{254, "\r"}, Case{255, ""}}) {
        fakeLine.sent.clear();
        PrintLine(Text(std::string(c.length, 'x')));
        EXPECT_EQ(fakeLine.sent, std::string(c.length, 'x') + c.ending) << c.length;
    }
}

TEST_F(PrintTest, LocalModeSendsNothingButShowsEverything) {
    Session.LocalMode = true;
    PrintLine("|12red");
    EXPECT_EQ(fakeLine.sent, "");
    EXPECT_EQ(RowText(1, 1, 3), "red");
    // Pipe code 12 is 0x0C as a screen attribute: bright red on black. Colour codes still act on
    // the local screen when no port is used.
    EXPECT_EQ(CellAt(1, 1).attribute, 0x0C);
    EXPECT_EQ(LocalWhereY(), 2);
}

TEST_F(PrintTest, QuietModeSilencesOnlyTheLocalBell) {
    Session.QuietMode = true;
    // The bell byte still goes to the caller. Locally it takes up no cell, so "!" lands right
    // after "ding".
    Print("ding\x07!");
    EXPECT_EQ(fakeLine.sent, "ding\x07!");
    EXPECT_EQ(fakeLine.beeps, 0);
    EXPECT_EQ(RowText(1, 1, 5), "ding!");
    Session.QuietMode = false;
    Print("\x07");
    EXPECT_EQ(fakeLine.beeps, 1);
}

TEST_F(PrintTest, LostCarrierEndsWithLevel99BeforeAnythingIsSent) {
    fakeLine.carrier = false;
    // The end of the program arrives as an exception, which lets the test go on and inspect the
    // port and the screen. FAIL leaves the test at once if Print returns normally.
    try {
        PrintLine("|12not this");
        FAIL() << "Print returned after carrier loss";
    } catch (const dos::ProgramEnd& end) {
        EXPECT_EQ(end.level, 99);
    }
    EXPECT_EQ(fakeLine.sent, "");
    EXPECT_EQ(RowText(1, 1, 44), "No carrier..., Exiting with error level 99. ");
    EXPECT_EQ(LocalWhereY(), 2) << "the message ends with a line end";
}

TEST_F(PrintTest, CarrierIsNotTestedWhenTheCheckIsOffOrNoPortIsOpen) {
    fakeLine.carrier = false;
    Session.CarrierCheck = false;
    Print("a");
    // The check is on again here, so the second Print gets through without carrier only because
    // the session is local and has no port.
    Session.CarrierCheck = true;
    Session.LocalMode = true;
    Session.Port = nullptr;
    Print("b");
    EXPECT_EQ(fakeLine.sent, "a");
    EXPECT_EQ(RowText(1, 1, 2), "ab");
}

TEST_F(PrintTest, StrippedCallerTextCannotCommandTheTerminal) {
    // Only the ESC bytes are taken out, so "[2J" and "[31m" arrive as harmless-looking text, while
    // the pipe code survives and is expanded to red.
    Print(StripControlCharacters("Eve\x1b[2J\x1b[31m|04"));
    EXPECT_EQ(fakeLine.sent, "Eve[2J[31m\x1b[0;31m");
}

}  // namespace
