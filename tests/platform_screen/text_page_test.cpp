// The emulated text page: teletype rules, window, cursor, modes and dumps.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/pc/screen_output.h"
#include "platform/pc/text_screen.h"

namespace {

// Checks the emulated text page by writing bytes through the pc functions and then reading the
// cells, cursor and dumps back. The page, window, colour and cursor are process-wide state, so
// SetUp resets them before each test. Window functions such as GotoXY and WhereX count from the
// window's corner, while At, RowText and SetCursorPosition use screen coordinates; many expected
// values are conversions between the two. Several tests first fill the page with a marker
// character, so that a change outside the window would show.
class TextPage : public ::testing::Test {
protected:
    void SetUp() override {
        platform::RouteScreenTo({});          // never the terminal running the tests
        pc::ResetScreen();
    }

    // Goes through WriteChar, so CR, LF, BS and BEL act on the cursor instead of being stored. The
    // cast keeps bytes above 7Fh from turning negative where char is signed.
    static void Write(const std::string& bytes) {
        for (char c : bytes) {
            pc::WriteChar(static_cast<uint8_t>(c));
        }
    }

    static pc::Cell At(int column, int row) {
        return pc::VideoMemory()[(row - 1) * pc::SCREEN_COLUMNS + (column - 1)];
    }

    // Stores straight into video memory, which fills the bottom right cell without the scroll that
    // writing it through WriteChar causes.
    static void FillScreen(uint8_t character, uint8_t attribute) {
        for (int i = 0; i < pc::SCREEN_COLUMNS * pc::ScreenRows(); ++i) {
            pc::VideoMemory()[i] = {character, attribute};
        }
    }

    // The row's characters from `from` to `to` (absolute columns).
    static std::string RowText(int row, int from = 1, int to = pc::SCREEN_COLUMNS) {
        std::string text;
        for (int column = from; column <= to; ++column) {
            text += static_cast<char>(At(column, row).character);
        }
        return text;
    }
};

struct TeletypeCase {
    const char* name;
    int left, top, right, bottom;   // window
    int startX, startY;             // window-relative
    const char* input;
    int endX, endY;                 // window-relative
    int column, row;                // absolute cell expected to hold `glyph`
    // With 0 here no cell is checked, and column and row are not used.
    char glyph;
};

TEST_F(TextPage, TeletypeMovesTheCursorByTheRules) {
    const TeletypeCase cases[] = {
        {"CR goes to the window's left edge", 11, 1, 40, 25, 5, 3, "\r", 1, 3, 0, 0, 0},
        {"LF keeps the column", 1, 1, 80, 25, 5, 3, "\n", 5, 4, 0, 0, 0},
        {"BS moves one left", 11, 1, 40, 25, 3, 1, "\b", 2, 1, 0, 0, 0},
        {"BS stays at the left edge", 11, 1, 40, 25, 1, 1, "\b", 1, 1, 0, 0, 0},
        {"BS does not erase", 1, 1, 80, 25, 1, 1, "ab\b", 2, 1, 2, 1, 'b'},
        {"BEL moves nothing", 1, 1, 80, 25, 4, 4, "\a", 4, 4, 0, 0, 0},
        {"a glyph advances", 1, 1, 80, 25, 1, 1, "AB", 3, 1, 2, 1, 'B'},
        {"wrap past a narrow window's right edge", 11, 5, 20, 10, 9, 1, "abc", 2, 2, 11, 6, 'c'},
        {"the last cell of a row is written before the wrap", 11, 5, 20, 10, 9, 1, "ab", 1, 2, 20, 5, 'b'},
        {"LF on the window's last row scrolls and stays there", 11, 5, 20, 10, 3, 6, "\n", 3, 6, 0, 0, 0},
        {"control bytes other than CR LF BS BEL are glyphs", 1, 1, 80, 25, 1, 1, "\x01\x1b", 3, 1, 2, 1, '\x1b'},
    };
    for (const TeletypeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh page, so the previous window cannot carry over. The window
        // is set before the cursor because GotoXY counts from the window's corner and ignores
        // positions outside it. For "abc" in the narrow window, column 9 is screen column 19: a
        // and b fill columns 19 and 20, and c lands at column 11 of the next row, leaving the
        // cursor at 2, 2.
        pc::ResetScreen();
        pc::SetWindow(c.left, c.top, c.right, c.bottom);
        pc::GotoXY(c.startX, c.startY);
        Write(c.input);
        EXPECT_EQ(pc::WhereX(), c.endX);
        EXPECT_EQ(pc::WhereY(), c.endY);
        if (c.glyph != 0) {
            EXPECT_EQ(At(c.column, c.row).character, static_cast<uint8_t>(c.glyph));
        }
    }
}

TEST_F(TextPage, LineFeedAtTheBottomScrollsOnlyTheWindow) {
    FillScreen('o', 0x07);                    // outside marks
    pc::SetWindow(11, 5, 20, 10);
    // Window row n gets nine copies of the digit n, and its tenth cell keeps the o, so the checks
    // below can tell which row moved where.
    for (int row = 1; row <= 6; ++row) {
        pc::GotoXY(1, row);
        Write(std::string(9, static_cast<char>('0' + row)));   // 10 would wrap
    }
    // The colour changes just before the line feed, which shows that the new bottom row takes the
    // current attribute and not that of the rows around it.
    pc::SetTextAttr(0x1F);
    pc::GotoXY(4, 6);
    Write("\n");

    // Screen row 5 is window row 1 and now holds what window row 2 had, including the o in its
    // last cell.
    EXPECT_EQ(RowText(5, 11, 20), "222222222o");
    EXPECT_EQ(RowText(9, 11, 20), "666666666o");
    EXPECT_EQ(RowText(10, 11, 20), std::string(10, ' '));
    EXPECT_EQ(At(11, 10).attribute, 0x1F);
    EXPECT_EQ(At(20, 10).attribute, 0x1F);
    EXPECT_EQ(RowText(4), std::string(80, 'o'));
    EXPECT_EQ(RowText(11), std::string(80, 'o'));
    EXPECT_EQ(RowText(10, 1, 10), std::string(10, 'o'));
    EXPECT_EQ(RowText(10, 21, 80), std::string(60, 'o'));
    EXPECT_EQ(pc::WhereX(), 4);
    EXPECT_EQ(pc::WhereY(), 6);
}

TEST_F(TextPage, WritingTheBottomRightCellScrollsTheScreen) {
    pc::SetTextAttr(0x4E);
    pc::GotoXY(80, 25);
    Write("Z");
    // Z is stored at row 25, the wrap then finds no row below, and the scroll carries Z up to row
    // 24. The new bottom row is blank in the current colour.
    EXPECT_EQ(At(80, 24).character, 'Z');
    EXPECT_EQ(At(80, 25).character, ' ');
    EXPECT_EQ(At(1, 25).attribute, 0x4E);
    EXPECT_EQ(pc::WhereX(), 1);
    EXPECT_EQ(pc::WhereY(), 25);
}

TEST_F(TextPage, GotoOutsideTheWindowIsIgnored) {
    pc::SetWindow(11, 5, 20, 10);
    pc::GotoXY(3, 2);
    // Window position 3, 2 with its corner at 11, 5 is screen column 11 + 3 - 1 = 13 and row 5 + 2
    // - 1 = 6.
    EXPECT_EQ(pc::CursorScreenColumn(), 13);
    EXPECT_EQ(pc::CursorScreenRow(), 6);
    // The window is 10 columns by 6 rows, so 11 and 7 are the first values past its edges and 0
    // the first before them.
    const int outside[][2] = {{0, 1}, {11, 1}, {1, 0}, {1, 7}, {-1, -1}};
    for (const auto& position : outside) {
        pc::GotoXY(position[0], position[1]);
        EXPECT_EQ(pc::WhereX(), 3);
        EXPECT_EQ(pc::WhereY(), 2);
    }
}

TEST_F(TextPage, ClearWindowBlanksTheWindowOnlyAndHomesTheCursor) {
    FillScreen('x', 0x07);
    pc::SetWindow(11, 5, 20, 10);
    pc::SetTextAttr(0x4E);
    pc::GotoXY(5, 5);
    pc::ClearWindow();
    EXPECT_EQ(RowText(5, 11, 20), std::string(10, ' '));
    EXPECT_EQ(RowText(10, 11, 20), std::string(10, ' '));
    EXPECT_EQ(At(15, 7).attribute, 0x4E);
    EXPECT_EQ(RowText(4), std::string(80, 'x'));
    EXPECT_EQ(At(10, 5).character, 'x');
    EXPECT_EQ(At(21, 10).character, 'x');
    EXPECT_EQ(pc::WhereX(), 1);
    EXPECT_EQ(pc::WhereY(), 1);
    EXPECT_EQ(pc::CursorScreenColumn(), 11);
}

TEST_F(TextPage, ClearToEndOfLineStopsAtTheWindowEdgeAndKeepsTheCursor) {
    FillScreen('x', 0x07);
    pc::SetWindow(11, 5, 20, 10);
    pc::SetTextAttr(0x30);
    pc::GotoXY(4, 2);
    pc::ClearToEndOfLine();
    // Window column 4 is screen column 14. Columns 11 to 13 keep their x, 14 to 20 are the seven
    // blanks, and column 21 is outside the window and stays as it was.
    EXPECT_EQ(RowText(6, 11, 21), "xxx       x");
    EXPECT_EQ(At(14, 6).attribute, 0x30);
    EXPECT_EQ(pc::WhereX(), 4);
}

// The status bar writes above its window at an absolute cursor position.
TEST_F(TextPage, AbsoluteCursorWritesOutsideTheWindow) {
    pc::SetWindow(1, 3, 80, 25);
    pc::SetTextAttr(0x70);
    pc::SetCursorPosition(1, 1);
    Write("Bar");
    pc::ClearToEndOfLine();
    EXPECT_EQ(RowText(1, 1, 5), "Bar  ");
    EXPECT_EQ(At(80, 1).attribute, 0x70);
    // WhereY still counts from the window's top at row 3, so screen row 1 reads as 1 - 3 + 1 = -1.
    EXPECT_EQ(pc::WhereY(), -1);
    EXPECT_EQ(At(1, 3).attribute, 0x07);
    pc::SetCursorPosition(81, 1);             // off the screen: ignored
    EXPECT_EQ(pc::CursorScreenColumn(), 4);
}

TEST_F(TextPage, ScreenRowsModes) {
    pc::SetTextAttr(0x1E);
    pc::SetScreenRows(50);
    EXPECT_EQ(pc::ScreenRows(), 50);
    EXPECT_EQ(pc::WindowBottom(), 50);
    EXPECT_EQ(pc::TextAttr(), 0x1E);          // a mode change keeps the colour
    pc::GotoXY(1, 50);
    Write("last\n");
    EXPECT_EQ(RowText(49, 1, 4), "last");     // scrolled at row 50, not 25
    EXPECT_EQ(At(1, 50).attribute, 0x1E);
    std::istringstream dump(pc::DumpCharacters());
    int lines = 0;
    for (std::string line; std::getline(dump, line);) {
        ++lines;
    }
    EXPECT_EQ(lines, 50);

    pc::SetScreenRows(43);
    EXPECT_EQ(pc::ScreenRows(), 43);
    EXPECT_EQ(At(1, 42).character, ' ');      // cleared
    // A request for 30 rows is ignored and leaves the 43-row page in place.
    pc::SetScreenRows(30);
    EXPECT_EQ(pc::ScreenRows(), 43);
    pc::SetWindow(1, 3, 80, 44);              // below the last row: ignored
    EXPECT_EQ(pc::WindowBottom(), 43);

    // Mode 7 brings back 25 rows and a window of that height. The cell below reads 07h although
    // the text colour had been set to 1Eh.
    pc::SetVideoMode(7);
    EXPECT_EQ(pc::ScreenRows(), 25);
    EXPECT_EQ(pc::VideoMode(), 7);
    EXPECT_EQ(pc::WindowBottom(), 25);
    EXPECT_EQ(At(1, 1).attribute, 0x07);
}

TEST_F(TextPage, CursorShapeBit5HidesTheCursor) {
    pc::SetCursorShape(0x20, 0);
    EXPECT_FALSE(pc::CursorVisible());
    pc::SetCursorShape(6, 7);
    EXPECT_TRUE(pc::CursorVisible());
    // 26h is the visible shape 6 with bit 5 added, so that bit hides the cursor whatever the lower
    // bits say.
    pc::SetCursorShape(0x26, 7);
    EXPECT_FALSE(pc::CursorVisible());
}

TEST_F(TextPage, DumpsAndCellReadsShowThePage) {
    pc::SetTextAttr(0x1E);
    Write("A\x01\xFE\xC4");
    pc::SetCursorPosition(80, 25);
    pc::SetTextAttr(0x8F);
    // The last cell, index 1999, is set in memory because writing a character there would scroll
    // the page.
    pc::VideoMemory()[25 * 80 - 1] = {0xB0, 0x8F};

    std::istringstream characters(pc::DumpCharacters());
    std::string first;
    std::getline(characters, first);
    EXPECT_EQ(first, "A☺■─" + std::string(76, ' '));
    std::string attributes = pc::DumpAttributes();
    // Each cell is two hex digits, so the four written cells give 1E four times and the untouched
    // fifth gives 07.
    EXPECT_EQ(attributes.substr(0, 10), "1E1E1E1E07");
    // A row is 80 * 2 digits and a line end, 161 bytes.
    EXPECT_EQ(attributes.size(), 25u * 161);
    EXPECT_EQ(attributes.substr(attributes.size() - 3), "8F\n");

    // The corners are column 2, row 1 and column 3, row 2. The cells come row by row, so the third
    // one is already from row 2.
    const auto cells = pc::ReadCells(2, 1, 3, 2);
    ASSERT_EQ(cells.size(), 4u);
    EXPECT_EQ(cells[0].character, 0x01);
    EXPECT_EQ(cells[1].character, 0xFE);
    EXPECT_EQ(cells[2].character, ' ');
    EXPECT_EQ(pc::PageCells().size(), 2000u);
}

TEST_F(TextPage, ScreenDumpFileHoldsCharactersThenAttributes) {
    Write("dump");
    char path[] = "/tmp/screen_dump_XXXXXX";
    // mkstemp creates the file and puts its name into path, which is why path is a writable array.
    // The descriptor is closed at once because the dump is written by name.
    close(mkstemp(path));
    ASSERT_TRUE(pc::WriteScreenDump(path));
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    EXPECT_EQ(content.str(), pc::DumpCharacters() + pc::DumpAttributes());
    std::remove(path);
    EXPECT_FALSE(pc::WriteScreenDump("/nonexistent-directory/dump"));
}

}  // namespace
