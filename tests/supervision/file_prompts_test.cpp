// The file prompts in the bar's rows: their two rows, the editing keys, the
// page drawn again afterwards, and what Alt-T shows the caller.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/dos/dos_files.h"
#include "runtime/output/display_files.h"
#include "runtime/supervision/file_prompts.h"
#include "runtime/supervision/sysop_file_names.h"
#include "sysop_fixture.h"

namespace {

const std::string RULE13(13, '\xC4'), RULE14(14, '\xC4'), RULE11(11, '\xC4'), RULE12(12, '\xC4');
const std::string DISPLAY_ROW = " " + RULE13 + "[ ^Enter path + filename to display or Esc to quit^ ]" + RULE14;
const std::string SEND_ROW = " " + RULE11 + "[ ^Enter path & filename of the file to send, Esc=Quit ^]" + RULE12;
std::string FieldRow(const std::string& typed) {
    return " [^" + typed + std::string(76 - typed.size(), '\xFA') + "^]";
}

class FilePrompts : public SysopTest {
protected:
    void SetUp() override {
        SysopTest::SetUp();
        GoRemote();
        UseTextDirectory();
    }
    // Keys as the keyboard gives them raw, ended by Enter or Esc.
    static void Type(const std::string& keys) { PushLocal(keys); }
};

TEST_F(FilePrompts, BeforeAnyPageThePromptRowsStayInTheBar) {
    Press(SCAN_ALT_T);
    Type("\bab\bcd\x1b");
    LetTheDoorWait();
    ExpectBarRow(1, DISPLAY_ROW, "display prompt");
    ExpectBarRow(2, FieldRow("acd"), "typed, one taken back, given up");
    EXPECT_EQ(callerLine.sent, "");
    EXPECT_EQ(pc::WindowTop(), 3);

    Press(SCAN_ALT_Z);
    Type("x\x1b");
    LetTheDoorWait();
    ExpectBarRow(1, SEND_ROW, "send prompt");
    ExpectBarRow(2, FieldRow("x"), "send prompt");
}

TEST_F(FilePrompts, TheFieldTakesSeventySixCharactersFrom32To154) {
    Press(SCAN_ALT_T);
    Type(std::string("\x1f\x9b\x9a\x7f\t", 5) + std::string(80, 'y'));
    Type("\x1b");
    LetTheDoorWait();
    ExpectBarRow(2, FieldRow("\x9a\x7f" + std::string(74, 'y')), "cut at 76; 31, 155 and Tab ignored");
    EXPECT_EQ(StatusPage, 0);
}

TEST_F(FilePrompts, AnExtendedKeyTypesNothing) {
    Press(SCAN_ALT_T);
    Press(SCAN_F1);                        // 0, then scan code 59 (";")
    Press(static_cast<uint8_t>('A'));      // a scan code in the typed range
    Type("q\x1b");
    LetTheDoorWait();
    ExpectBarRow(2, FieldRow("q"), "extended keys ignored");
}

TEST_F(FilePrompts, AfterThePromptTheLastPageIsBack) {
    PressAndWait(SCAN_F5);
    PressAndWait(SCAN_F10);
    Print("\x1b[10;4H");
    Press(SCAN_ALT_Z);
    Type("nothing\r");
    Press(SCAN_F1);   // takes the "not found" away, whole
    LetTheDoorWait();
    ExpectBarRow(1, " Alt: [^C^]hat    Send [^G^]arbage    [^H^]ang Up    [^Q^]uit Door    Clean [^S^]creen",
                 "page 5 again");
    EXPECT_TRUE(StatusBarShown);
    EXPECT_EQ(pc::CursorScreenRow(), 10);
    EXPECT_EQ(pc::CursorScreenColumn(), 4);
    EXPECT_EQ(callerLine.sent, "\x1b[10;4H");
}

TEST_F(FilePrompts, AltTShowsTheFileAsNamedWithTheMorePrompt) {
    WriteTextFile("SHOW.TXT", "one\r\ntwo\r\nthree\r\nfour\r\n");
    WriteTextFile("SHOW.TXT.ANS", "the ANSI form\r\n");
    Session.Record.SetWord(drop_file::SCREEN_LENGTH, 3);
    Press(SCAN_ALT_T);
    Type(TextFilePathOf("SHOW.TXT") + "\r");
    PushLocal("n");   // at the More prompt, which then discards keys typed ahead
    Receive("e", /*pollsBeforeFirst=*/3);
    EXPECT_EQ(GetKey(), 'e');
    EXPECT_EQ(callerLine.sent, std::string("\r\none\r\ntwo\r\n\x1b[s") + MORE_PROMPT + "\r\n");
}

TEST_F(FilePrompts, NoFileOrEscShowsNothing) {
    WriteTextFile("SHOW.TXT", "text\r\n");
    for (const std::string& keys : {TextFilePathOf("MISSING.TXT") + "\r ", TextFilePathOf("SHOW.TXT") + "\x1b",
                                    std::string("\r")}) {
        Press(SCAN_ALT_T);
        Type(keys);
        LetTheDoorWait();
        EXPECT_EQ(callerLine.sent, "") << keys;
    }
}

// Why a name cannot be used, as the bar tells the sysop; both ways of
// writing a name work.
TEST_F(FilePrompts, WhyANameCannotBeUsed) {
    WriteTextFile("SHOW.TXT", "shown\r\n");
    std::filesystem::create_directories(TextFilePathOf("SUB"));
    dos::Handle holder = 0;
    ASSERT_EQ(dos::Open(TextFilePathOf("SHOW.TXT"), dos::OpenModeByte(dos::ACCESS_READ, dos::SHARE_DENY_ALL), holder),
              dos::DOS_OK);
    struct Case {
        std::string name;
        bool maskAllowed;
        std::string reason;
    };
    const Case cases[] = {
        {TextFilePathOf("MISSING.TXT"), false, "not found"},
        {TextFilePathOf("NODIR/X.TXT"), false, "directory not found"},
        {TextFilePathOf("SUB"), false, "is a directory"},
        {TextFilePathOf("*.TXT"), false, "a wildcard names no single file"},
        {TextFilePathOf("*.ZIP"), true, "no file matches"},
        {TextFilePathOf("SHOW.TXT"), false, "cannot be read: another program holds it"},
        {TextFilePathOf("*.TXT"), true, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WhyNotUsable(DosFormOfTypedName(Text(c.name)), c.maskAllowed).Str(), c.reason) << c.name;
    }
    dos::Close(holder);
    EXPECT_EQ(WhyNotUsable(DosFormOfTypedName(Text(TextFilePathOf("SHOW.TXT"))), false).Str(), "");
    EXPECT_EQ(DosFormOfTypedName(Text("/srv/files/A.ZIP")).Str(), "\\srv\\files\\A.ZIP");
}

// The message waits for a key of its own: the door's next key is the one
// after it, and the caller gets nothing.
TEST_F(FilePrompts, TheMessageTakesAKeyAndTheCallerSeesNothing) {
    Press(SCAN_ALT_T);
    Type(TextFilePathOf("MISSING.TXT") + "\r");
    Press(SCAN_F1);   // dismisses the message, whole
    LetTheDoorWait();
    EXPECT_EQ(callerLine.sent, "");
    Session.LocalMode = true;
    Press(SCAN_ALT_Z);
    WriteTextFile("SEND.TXT", "x");
    Type(TextFilePathOf("SEND.TXT") + "\r ");
    LetTheDoorWait();
    EXPECT_EQ(callerLine.sent, "");
}

TEST_F(FilePrompts, TheCallersKeysWaitWhileThePromptIsOpen) {
    Press(SCAN_ALT_T);
    Type("\x1b");
    Receive("c");
    static bool polledWithKeysPending;
    polledWithKeysPending = false;
    callerLine.onPoll = [] { polledWithKeysPending |= pc::KeyPressed(); };
    EXPECT_EQ(GetKey(), 'c');
    EXPECT_FALSE(polledWithKeysPending) << "the port was polled only once the prompt had closed";
}

}  // namespace
