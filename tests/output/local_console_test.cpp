// The local console's ANSI interpreter and screen services, on the
// emulated text page.
#include <algorithm>
#include <vector>

#include "output_fixture.h"

namespace {

// Bytes go into the interpreter one at a time, and the tests read back the parser state, the
// cursor, the current colour and the cells of the emulated page. All of these, with the window and
// the saved cursor, live on between calls, so a sequence may be split over several feeds, and the
// loops over many cases reset screen and console before each one. Cursor positions are relative to
// the window, while cells are read by absolute screen position. UNCHANGED marks a cursor or colour
// that a case does not check; -1 can be neither.
constexpr int UNCHANGED = -1;

// One interpreter case: bytes in, then the cursor, the colour and the text
// of one stretch of the screen as they must be. Window top 3 stands for the
// window below the two-row status bar.
struct ConsoleCase {
    const char* name;
    int windowTop;
    uint8_t startColour;
    std::string input;
    int column, row;           // window-relative cursor afterwards
    // An attribute byte: blink is 0x80, the background is in the three bits below it and the
    // foreground in the low four. "1;33;44" gives 0x1E, bright yellow on blue.
    int colour;                // current colour afterwards
    // With window top 3, window row 2 is screen row 3 + 2 - 1 = 4. An empty `text` skips the
    // check.
    int textRow, textColumn;   // absolute screen position of `text`
    std::string text;
};

// Must stand before the table, which uses it while being initialised. Joining it to the rest also
// keeps a following hex digit out of the escape.
const std::string ESC = "\x1b";

// Up and back stop at the edge, while down, forward and position are ignored when they would leave
// the window. Five digits are kept per number, so "000005" reads as 0 and moves one column. A
// broken sequence shows at most ten pending characters: in the case with six parameters the fifth
// semicolon aborts, "[10;20;30;" appears, and "60m" follows as ordinary text, 13 characters in
// all.
const ConsoleCase CASES[] = {
    {"position is row then column", 1, 0x07, ESC + "[2;5H", 5, 2, UNCHANGED, 0, 0, ""},
    {"position under the status bar", 3, 0x07, ESC + "[2;5HX", 6, 2, UNCHANGED, 4, 5, "X"},
    {"f positions like H", 1, 0x07, ESC + "[3;4f", 4, 3, UNCHANGED, 0, 0, ""},
    {"empty position is home", 1, 0x07, ESC + "[9;9H" + ESC + "[H", 1, 1, UNCHANGED, 0, 0, ""},
    {"zero coordinates are raised to 1", 1, 0x07, ESC + "[0;0H", 1, 1, UNCHANGED, 0, 0, ""},
    {"position outside the window is ignored", 3, 0x07, ESC + "[5;5H" + ESC + "[24;1H", 5, 5, UNCHANGED, 0, 0, ""},
    {"up", 1, 0x07, ESC + "[5;5H" + ESC + "[2A", 5, 3, UNCHANGED, 0, 0, ""},
    {"up by zero moves one", 1, 0x07, ESC + "[5;5H" + ESC + "[0A", 5, 4, UNCHANGED, 0, 0, ""},
    {"up past the top stops at row 1", 1, 0x07, ESC + "[5;5H" + ESC + "[9A", 5, 1, UNCHANGED, 0, 0, ""},
    {"down below the window stays", 1, 0x07, ESC + "[20;5H" + ESC + "[9B", 5, 20, UNCHANGED, 0, 0, ""},
    {"forward", 1, 0x07, ESC + "[C", 2, 1, UNCHANGED, 0, 0, ""},
    {"forward past column 80 stays", 1, 0x07, ESC + "[1;75H" + ESC + "[9C", 75, 1, UNCHANGED, 0, 0, ""},
    {"back past column 1 stops there", 1, 0x07, ESC + "[1;3H" + ESC + "[9D", 1, 1, UNCHANGED, 0, 0, ""},
    {"sixth digit dropped", 1, 0x07, ESC + "[000005C", 2, 1, UNCHANGED, 0, 0, ""},
    {"restore before any save does nothing", 1, 0x07, ESC + "[4;4H" + ESC + "[u", 4, 4, UNCHANGED, 0, 0, ""},
    {"save and restore", 1, 0x07, ESC + "[4;7H" + ESC + "[s" + ESC + "[9;9H" + ESC + "[u", 7, 4, UNCHANGED, 0, 0, ""},
    {"bright yellow on blue", 1, 0x07, ESC + "[1;33;44m", UNCHANGED, 0, 0x1E, 0, 0, ""},
    {"reverse of red", 1, 0x07, ESC + "[0;31m" + ESC + "[7m", UNCHANGED, 0, 0x40, 0, 0, ""},
    {"reverse off again", 1, 0x07, ESC + "[0;31m" + ESC + "[7m" + ESC + "[27m", UNCHANGED, 0, 0x04, 0, 0, ""},
    {"colour under reverse lands in the background", 1, 0x07, ESC + "[7m" + ESC + "[32m", UNCHANGED, 0, 0x20, 0, 0, ""},
    {"empty rendition sets bright", 1, 0x07, ESC + "[m", UNCHANGED, 0, 0x0F, 0, 0, ""},
    {"reset", 1, 0x4E, ESC + "[1;5m" + ESC + "[0m", UNCHANGED, 0, 0x07, 0, 0, ""},
    {"underline is bright, blink is blink", 1, 0x07, ESC + "[4;5m", UNCHANGED, 0, 0x8F, 0, 0, ""},
    {"bright survives a colour", 1, 0x07, ESC + "[1m" + ESC + "[34m", UNCHANGED, 0, 0x09, 0, 0, ""},
    {"concealed", 1, 0x1E, ESC + "[8m", UNCHANGED, 0, 0x00, 0, 0, ""},
    {"unknown renditions change nothing", 1, 0x1E, ESC + "[2;3;9;38;49;99m", UNCHANGED, 0, 0x1E, 0, 0, ""},
    {"erase whole row without parameter", 1, 0x07, "abcdef" + ESC + "[3D" + ESC + "[K", 4, 1, UNCHANGED, 1, 1, "      "},
    {"erase to end of row", 1, 0x07, "abcdef" + ESC + "[3D" + ESC + "[0K", 4, 1, UNCHANGED, 1, 1, "abc   "},
    {"erase to the cursor", 1, 0x07, "abcdef" + ESC + "[3D" + ESC + "[1K", 4, 1, UNCHANGED, 1, 1, "    ef"},
    {"erase row with 2", 1, 0x07, "abcdef" + ESC + "[2K", 7, 1, UNCHANGED, 1, 1, "      "},
    {"unknown erase value does nothing", 1, 0x07, "abc" + ESC + "[3K" + ESC + "[3J", 4, 1, UNCHANGED, 1, 1, "abc"},
    {"erase display without parameter clears and homes", 1, 0x07, "abc\r\ndef" + ESC + "[J", 1, 1, UNCHANGED, 2, 1, "   "},
    {"erase display from the cursor", 1, 0x07, "abc\r\ndef\r\nghi" + ESC + "[2;2H" + ESC + "[0J", 2, 2, UNCHANGED, 2, 1, "d    "},
    {"erase display to the cursor", 1, 0x07, "abc\r\ndef\r\nghi" + ESC + "[2;2H" + ESC + "[1J", 2, 2, UNCHANGED, 2, 1, "  f"},
    {"mode settings are ignored", 1, 0x07, ESC + "[?7h" + ESC + "[=3l" + ESC + "[4h", 1, 1, 0x07, 1, 1, " "},
    {"sixth parameter aborts", 1, 0x07, ESC + "[10;20;30;40;50;60m", 14, 1, 0x07, 1, 1, "[10;20;30;60m "},
    {"two semicolons abort", 1, 0x07, ESC + "[1;;2H", 7, 1, UNCHANGED, 1, 1, "[1;;2H"},
    {"final without a command is shown", 1, 0x07, ESC + "[5Z", 4, 1, UNCHANGED, 1, 1, "[5Z "},
    {"ESC then a letter shows the letter", 1, 0x07, ESC + "x", 2, 1, UNCHANGED, 1, 1, "x "},
    {"ESC ESC shows the second ESC as a glyph", 1, 0x07, ESC + ESC + "[31m", 6, 1, 0x07, 1, 1, "\x1b[31m"},
    {"only ten pending characters are shown", 1, 0x07, ESC + "[1234567890123456789Z", 11, 1, UNCHANGED, 1, 1, "[123456789 "},
    {"form feed clears the window", 3, 0x07, ESC + "[9;9Habc\x0c", 1, 1, UNCHANGED, 11, 9, "   "},
    {"text after a command", 1, 0x07, ESC + "[2;3Hhi", 5, 2, UNCHANGED, 2, 3, "hi"},
    {"carriage return and backspace", 1, 0x07, "abc\rX\x08\x08Y", 2, 1, UNCHANGED, 1, 1, "Ybc"},
};

class ConsoleTest : public OutputTest {
protected:
    // The window reaches from `top` to the last screen row, so top 3 leaves 23 rows on a 25-row
    // screen.
    static void UseWindowTop(int top) { pc::SetWindow(1, top, pc::SCREEN_COLUMNS, pc::ScreenRows()); }
};

TEST_F(ConsoleTest, InterpreterCases) {
    for (const ConsoleCase& c : CASES) {
        SCOPED_TRACE(c.name);
        pc::ResetScreen();
        ResetLocalConsole();
        // Window and colour are set after both resets, so that the case's own settings are the
        // ones in force.
        UseWindowTop(c.windowTop);
        SetLocalColour(c.startColour);
        Feed(c.input);
        // Each sequence must be finished; a half-read one would swallow the start of whatever came
        // next.
        EXPECT_EQ(AnsiParserState(), 0);
        // The row is checked only along with the column, so the 0 in colour cases has no meaning.
        if (c.column != UNCHANGED) {
            EXPECT_EQ(LocalWhereX(), c.column);
            EXPECT_EQ(LocalWhereY(), c.row);
        }
        if (c.colour != UNCHANGED) {
            EXPECT_EQ(LocalColour(), c.colour);
        }
        if (!c.text.empty()) {
            EXPECT_EQ(RowText(c.textRow, c.textColumn, static_cast<int>(c.text.size())), c.text);
        }
    }
}

TEST_F(ConsoleTest, LineFeedScrollsInABlackRowAndKeepsTheColour) {
    SetLocalColour(0x9F);  // blinking white on blue
    // The last row, where a line feed has to scroll: the text is then found on row 24.
    LocalGotoXY(1, 25);
    Feed("bottom\n");
    EXPECT_EQ(RowText(24, 1, 6), "bottom");
    // 0x0F is the low half of 0x9F: the new row keeps the white foreground without the blue
    // background and the blink.
    for (int column = 1; column <= 80; ++column) ASSERT_EQ(CellAt(column, 25).attribute, 0x0F) << column;
    EXPECT_EQ(LocalColour(), 0x9F);
    EXPECT_EQ(LocalWhereX(), 7) << "a line feed alone does not return the carriage";
}

TEST_F(ConsoleTest, EraseStaysInsideTheStatusBarWindow) {
    for (int row = 1; row <= 25; ++row) {
        LocalGotoXY(1, row);
        // 79 characters and not 80, because filling the last column of row 25 would wrap and
        // scroll the page.
        Feed(std::string(79, '#'));
    }
    UseWindowTop(3);
    // Window row 22 is screen row 24. Columns 1 to 4 before the cursor stay, the cursor's own cell
    // goes.
    Feed(ESC + "[22;5H" + ESC + "[0J");  // to "row 25": past this window's bottom
    EXPECT_EQ(RowText(24, 1, 5), "#### ");
    EXPECT_EQ(RowText(25, 1, 79), std::string(79, ' '));
    // Window row 2 is screen row 4. The cell under the cursor is erased as well, so column 4 is
    // the first to survive.
    Feed(ESC + "[2;3H" + ESC + "[1J");
    EXPECT_EQ(RowText(3, 1, 79), std::string(79, ' '));
    EXPECT_EQ(RowText(4, 1, 4), "   #");
    EXPECT_EQ(RowText(1, 1, 79), std::string(79, '#')) << "the status bar rows are not touched";
    EXPECT_EQ(RowText(2, 1, 79), std::string(79, '#'));
    EXPECT_EQ(LocalWhereX(), 3);
    EXPECT_EQ(LocalWhereY(), 2);
}

TEST_F(ConsoleTest, EraseDisplayStopsAtRow25InFiftyRowMode) {
    pc::SetScreenRows(50);
    ResetLocalConsole();
    for (int row = 1; row <= 50; ++row) {
        LocalGotoXY(1, row);
        Feed("text");
    }
    Feed(ESC + "[1;1H" + ESC + "[0J");
    EXPECT_EQ(RowText(25, 1, 4), "    ");
    // The erase has a fixed end at row 25, whatever the number of rows on the screen.
    EXPECT_EQ(RowText(26, 1, 4), "text");
    EXPECT_EQ(RowText(50, 1, 4), "text");
}

TEST_F(ConsoleTest, BellsBeepInTextAndInShownSequences) {
    Feed("\x07");
    // The BEL breaks off the sequence: the pending "[" is shown, and the BEL itself sounds without
    // leaving a glyph.
    Feed(ESC + "[\x07");  // BEL as a final character without a command
    EXPECT_EQ(fakeLine.beeps, 2);
    EXPECT_EQ(RowText(1, 1, 2), "[ ");
}

// The state each prefix leaves, and what one more byte must do from there.
int ExpectedStateAfter(int state, uint8_t byte) {
    if (state == 0) return byte == 27 ? 1 : 0;
    if (state == 1) return byte == '[' ? 2 : 0;
    if (byte >= '0' && byte <= '9') return 4;
    // These two are taken into the sequence without changing the state, so they may come before or
    // between digits.
    if (byte == '=' || byte == '?') return state;
    // A second semicolon in a row aborts. The limit on parameters is not modelled here, which is
    // sound because the prefixes used hold at most one semicolon.
    if (byte == ';') return state == 3 ? 0 : 3;
    return 0;
}

TEST_F(ConsoleTest, EveryStateTakesEveryByteAndStaysInTheWindow) {
    // The index is the state that the prefix leaves, and the assertion in the loop checks this
    // before the byte is sent.
    const std::string prefixes[] = {"", ESC, ESC + "[", ESC + "[1;", ESC + "[1"};
    const std::string marker(80, '=');
    for (int state = 0; state <= 4; ++state) {
        for (int b = 0; b < 256; ++b) {
            SCOPED_TRACE(testing::Message() << "state " << state << " byte " << b);
            pc::ResetScreen();
            ResetLocalConsole();
            Feed(marker + marker);  // rows 1 and 2
            UseWindowTop(3);
            // The most exposed place: a character shown here wraps and scrolls the window, which
            // must not move rows 1 and 2.
            Feed(ESC + "[23;80H");  // the window's bottom right corner
            Feed(prefixes[state]);
            ASSERT_EQ(AnsiParserState(), state);
            LocalWriteChar(static_cast<uint8_t>(b));
            EXPECT_EQ(AnsiParserState(), ExpectedStateAfter(state, static_cast<uint8_t>(b)));
            // If the byte left a sequence open, this ESC breaks it off and part of what follows
            // appears as text. The limits below must hold in either case.
            Feed(ESC + "[99B" + ESC + "[99C" + ESC + "[J" + "tail");
            EXPECT_GE(LocalWhereX(), 1);
            EXPECT_LE(LocalWhereX(), 80);
            EXPECT_GE(LocalWhereY(), 1);
            EXPECT_LE(LocalWhereY(), 23);
            EXPECT_EQ(RowText(1), marker);
            EXPECT_EQ(RowText(2), marker);
        }
    }
}

TEST_F(ConsoleTest, NumericExtremesNeitherGrowNorMoveTheCursorOutside) {
    Feed(ESC + "[3;3H");
    // Only five digits count, giving row 99999. That lies outside the window, so the cursor stays
    // at 3,3.
    Feed(ESC + "[" + std::string(10000, '9') + "H");
    EXPECT_EQ(AnsiParserState(), 0);
    EXPECT_EQ(LocalWhereX(), 3);
    EXPECT_EQ(LocalWhereY(), 3);
    Feed(ESC + "[" + std::string(10000, '9') + ";" + std::string(10000, '9') + "f");
    Feed(ESC + "[" + std::string(10000, '9') + "D");
    EXPECT_EQ(LocalWhereX(), 1) << "a huge move back is raised to column 1";

    // A megabyte of a sequence that never ends: the state stays put and only
    // ten characters are ever kept.
    Feed(ESC + "[");
    // Starts with '?' and ends with '7', as the count is even. The digit is what puts the parser
    // in state 4.
    for (int i = 0; i < (1 << 20); ++i) LocalWriteChar(i % 2 ? '7' : '?');
    EXPECT_EQ(AnsiParserState(), 4);
    LocalWriteChar('Z');
    EXPECT_EQ(AnsiParserState(), 0);
    // The "[" and nine more characters make ten; the final 'Z' found no room and is not shown.
    EXPECT_EQ(RowText(3, 1, 11), "[?7?7?7?7? ");
}

TEST_F(ConsoleTest, ScreenSaveAndRestoreBringBackCellsCursorAndColour) {
    Feed(ESC + "[1;31;44mframe" + ESC + "[5;9H");
    SaveLocalScreen();
    // Colour, cells and cursor are all changed before the restore, so each of the three has to be
    // brought back.
    SetLocalColour(0x07);
    ClearLocalWindow();
    Feed("other");
    RestoreLocalScreen();
    EXPECT_EQ(RowText(1, 1, 5), "frame");
    EXPECT_EQ(CellAt(1, 1).attribute, 0x1C);
    EXPECT_EQ(RowText(5, 1, 5), "     ");
    EXPECT_EQ(LocalWhereX(), 9);
    EXPECT_EQ(LocalWhereY(), 5);
    EXPECT_EQ(LocalColour(), 0x1C);
}

TEST_F(ConsoleTest, CursorSlotAndLocalColourHelpers) {
    SetLocalColour(0x1E);
    LocalGotoXY(10, 4);
    SaveLocalCursor();
    SetLocalForeground(3);
    EXPECT_EQ(LocalColour(), 0x13);
    SetLocalBackground(4);
    EXPECT_EQ(LocalColour(), 0x43);
    // Adding 16 to a foreground asks for blink: 0x80 + background 0x40 + 14 gives 0xCE.
    SetLocalForeground(16 + 14);
    EXPECT_EQ(LocalColour(), 0xCE);
    LocalGotoXY(1, 1);
    RestoreLocalCursor();
    EXPECT_EQ(LocalWhereX(), 10);
    EXPECT_EQ(LocalWhereY(), 4);
    // The cursor slot keeps the colour along with the position, so the changes made since the save
    // are undone.
    EXPECT_EQ(LocalColour(), 0x1E);
}

TEST_F(ConsoleTest, ShiftHeldReadsBothShiftBits) {
    // The last argument is the keyboard's shift state, in which 0x02 is the left Shift key. The
    // key is read before ShiftHeld is asked.
    pc::PushKey('A', 0x1E, 0x02);
    pc::ReadKey();
    EXPECT_TRUE(ShiftHeld());
    pc::PushKey('a', 0x1E, 0x04);  // Ctrl only
    pc::ReadKey();
    EXPECT_FALSE(ShiftHeld());
}

}  // namespace
