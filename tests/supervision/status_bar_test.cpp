// The status bar as the sysop sees it: every page cell for cell in its
// colours, the markers, the in-place values of page 2, the window under the
// bar, and nothing of it on the caller's line.
#include <gtest/gtest.h>

#include "sysop_fixture.h"

namespace {

// Presses the sysop's function keys and hotkeys through the fixture, then reads the text screen
// back cell by cell, both character and colour. A page table gives the expected rows; a caret in
// it switches between text and highlight colour and takes no cell, so in " LvL [^110^]" the level
// stands in columns 7 to 9. Tests that change the record do so before the key that draws the page.
// Within a test each hotkey builds on the values the last one left, so the order of presses
// matters.
struct PageCase {
    uint8_t page;
    const char* row1;
    const char* row2;
};

// The pages as the bar's texts give them, fields filled from the fixture's record.
const PageCase PAGES[] = {
    {1, " User [^Jane Doe                      ^][^Springfield, IL               ^]  Vip [ ]",
     " Comment [^Knows the sysop                              ^]  Help F5-F8   Chat [ ]"},
    {2, " LvL [^110^] UL(#/Mb) [^   12^/^    3^] Posted  [^   77^] Calls [^ 1234^]",
     " Min [^ 45^] DL(#/Mb) [^   40^/^   12^] Recived [^    9^] Kill User [ ]"},
    {3, " UL Week [^          5^]      UL Month [^         20^]      Byte Cred [^      -1500^]",
     " DL Week [^          7^]      DL Month [^         31^]      File Cred [^         -1^]"},
    {4, " Baud rate  [^28800^] Top UL CPS [^3400^] Lastdate [^12-20-26^] First date [^01-05-93^]",
     " Lock rate [^ 38400^] Top DL CPS [^3350^] Lasttime [^21:14^] Birthdate  [^07-04-70^]"},
    {5, " Alt: [^C^]hat    Send [^G^]arbage    [^H^]ang Up    [^Q^]uit Door    Clean [^S^]creen",
     "      [^T^]ype File    [^Z^]end File  [^J^]ump 2 Dos [^L^]ockout"},
    {6, " Shift: [^\x18^] Inc Time 1 Min    [^\x1a^] Inc Time 5 Min    To Inc Acx 5 [^Page Up^]",
     "        [^\x19^] Dec Time 1 Min    [^\x1b^] Dec Time 5 Min    To Dec Acx 5 [^Page Down^]"},
    {7, " Shift: [^Insert^] Toggle Vip  User    [^Home^] Will Send Bell To Wpke User Up ;)",
     "        [^Delete^] Toggle Kill User    [^End^]  Toggle 25/43/50 Screen Lines Mode"},
    {8, " [^F1^]..[^F4^] Information  [^F5^] Help: Alt Keys  [^F6^] Help: Arrow/PgUp/PgDn Keys",
     " [^F7^] Help: Ins/Home/Del/End Keys  [^F9^] About Door  [^F10^] Removes The Bar"},
    {9, "",
     " \xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4 ^MORVAK^ door runtime "
     "^[Version 2.66]^ \xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"},
};

class StatusBar : public SysopTest {};

TEST_F(StatusBar, EveryPageIsDrawnCellForCellAndNothingReachesTheCaller) {
    GoRemote();
    Print("door text");
    for (const PageCase& page : PAGES) {
        // The bar stays up from page to page, so each page has to cover what the one before left.
        // F1 to F9 have consecutive scan codes, so page 3 is SCAN_F1 + 2.
        PressAndWait(static_cast<uint8_t>(SCAN_F1 + page.page - 1));
        const std::string what = "F" + std::to_string(page.page);
        ExpectBarRow(1, page.row1, what);
        ExpectBarRow(2, page.row2, what);
        EXPECT_EQ(StatusPage, page.page);
        EXPECT_TRUE(StatusBarShown);
    }
    EXPECT_EQ(callerLine.sent, "door text");
    EXPECT_EQ(pc::WindowTop(), 3);
    EXPECT_EQ(pc::WindowBottom(), 25);
}

TEST_F(StatusBar, F10RemovesTheBarAndTheCursorKeepsItsScreenPlace) {
    Print("\x1b[6;12Hat six");
    const int column = pc::CursorScreenColumn();
    PressAndWait(SCAN_F1);
    PressAndWait(SCAN_F1);   // a second page does not move the window again
    EXPECT_EQ(pc::WindowTop(), 3);
    // Screen row 6 is row 4 of a window that starts at row 3, so the cursor's place in the window
    // must change for its place on the screen to stay.
    EXPECT_EQ(pc::CursorScreenRow(), 6);
    EXPECT_EQ(pc::CursorScreenColumn(), column);
    EXPECT_TRUE(pc::CursorVisible());

    PressAndWait(SCAN_F10);
    EXPECT_FALSE(StatusBarShown);
    EXPECT_EQ(StatusPage, 1) << "removing the bar keeps the page number";
    EXPECT_EQ(pc::WindowTop(), 1);
    EXPECT_EQ(pc::CursorScreenRow(), 6);
    EXPECT_EQ(pc::CursorScreenColumn(), column);
    EXPECT_EQ(Cells(1, false), std::string(80, ' '));
    EXPECT_EQ(Cells(2, false), std::string(80, ' '));
    EXPECT_EQ(Cells(6, false, 12, 17), "at six") << "the door's text is untouched";

    PressAndWait(SCAN_F10);   // hidden already: nothing happens
    EXPECT_EQ(pc::WindowTop(), 1);
    EXPECT_EQ(pc::CursorScreenRow(), 6);
}

TEST_F(StatusBar, DoorOutputScrollsUnderTheBar) {
    PressAndWait(SCAN_F5);
    // The window has 23 rows, so 30 lines scroll it. PrintLine ends the line, which leaves the
    // cursor on an empty row 25 and the last text on row 24.
    for (int line = 1; line <= 30; ++line) PrintLine(Text("line ") + DecimalText(line));
    ExpectBarRow(1, PAGES[4].row1, "F5 after scrolling");
    EXPECT_EQ(Cells(24, false, 1, 7), "line 30");
}

TEST_F(StatusBar, MarkersShowTheFlagsInBlinkingColours) {
    Session.Record.SetByte(drop_file::VIP, 1);
    // 7 rather than 1: the flag need not be exactly 1 for the marker to show.
    Session.Record.SetByte(drop_file::CHAT_FLAG, 7);
    Session.Record.SetByte(drop_file::KILL_USER, 1);
    PressAndWait(SCAN_F1);
    EXPECT_EQ(CharacterAt(78, 1), BAR_MARKER);
    // Blink bit 128, background 7 times 16 and colour 10 make 250, 0xFA; the red marker has colour
    // 12 instead.
    EXPECT_EQ(AttributeAt(78, 1), 0xFA) << "blinking light green on light grey";
    EXPECT_EQ(CharacterAt(78, 2), BAR_MARKER);
    EXPECT_EQ(AttributeAt(78, 2), 0xFC) << "blinking light red on light grey";
    PressAndWait(SCAN_F2);
    EXPECT_EQ(CharacterAt(62, 2), BAR_MARKER);
    EXPECT_EQ(AttributeAt(62, 2), 0xFC);
}

TEST_F(StatusBar, FieldWidthsOfTheEdgeCases) {
    Session.Record.SetText(drop_file::LOCATION, "Rome");
    Session.Record.SetText(drop_file::USER_NAME, "A name far longer than thirty characters");
    PressAndWait(SCAN_F1);
    EXPECT_EQ(Cells(1, false, 7, 38), "[A name far longer than thirty ]");
    EXPECT_EQ(Cells(1, false, 39, 70), "[Rome                          ]");

    // Four digits outgrow the three-place level field and push the rest of the row one column
    // right.
    Session.Record.SetWord(drop_file::SECURITY_LEVEL, 1000);
    Session.MinutesAtStart = -7;
    PressAndWait(SCAN_F2);
    ExpectBarRow(1, " LvL [^1000^] UL(#/Mb) [^   12^/^    3^] Posted  [^   77^] Calls [^ 1234^]", "level 1000");
    ExpectBarRow(2, " Min [^ -7^] DL(#/Mb) [^   40^/^   12^] Recived [^    9^] Kill User [ ]", "negative minutes");
}

TEST_F(StatusBar, PageTwoValuesChangeInPlaceOnlyWhileItIsShown) {
    PressAndWait(SCAN_F2);
    PressAndWait(SCAN_PAGE_UP, true);
    PressAndWait(SCAN_UP, true);
    // The level has gone up by 5 from 110 and the minutes by 1 from 45.
    EXPECT_EQ(Cells(1, false, 7, 9), "115");
    EXPECT_EQ(Cells(2, false, 7, 9), " 46");
    EXPECT_EQ(AttributeAt(7, 1), BAR_HIGHLIGHT);
    EXPECT_EQ(AttributeAt(9, 2), BAR_HIGHLIGHT);

    PressAndWait(SCAN_DELETE, true);
    EXPECT_EQ(CharacterAt(62, 2), BAR_MARKER);
    PressAndWait(SCAN_DELETE, true);
    EXPECT_EQ(CharacterAt(62, 2), ' ');
    EXPECT_EQ(AttributeAt(62, 2), BAR_TEXT);

    PressAndWait(SCAN_INSERT, true);   // page 1's marker: nothing drawn on page 2
    ExpectBarRow(1, " LvL [^115^] UL(#/Mb) [^   12^/^    3^] Posted  [^   77^] Calls [^ 1234^]", "after Insert");

    PressAndWait(SCAN_F3);
    const std::string page3 = Cells(1, false) + Cells(2, false);
    PressAndWait(SCAN_PAGE_UP, true);
    PressAndWait(SCAN_RIGHT, true);
    EXPECT_EQ(Cells(1, false) + Cells(2, false), page3) << "page 3 shows neither value";
    // Both counted on while unseen: 110 + 5 + 5 is 120, and 45 + 1 + 5 is 51.
    EXPECT_EQ(Level(), 120);
    EXPECT_EQ(Session.MinutesAtStart, 51);

    PressAndWait(SCAN_F1);
    PressAndWait(SCAN_INSERT, true);   // was set above, now cleared
    EXPECT_EQ(CharacterAt(78, 1), ' ');
    PressAndWait(SCAN_INSERT, true);
    EXPECT_EQ(CharacterAt(78, 1), BAR_MARKER);
    EXPECT_EQ(AttributeAt(78, 1), 0xFA);
}

TEST_F(StatusBar, AWiderLevelIsRedrawnRatherThanOverwrittenInPlace) {
    Session.Record.SetWord(drop_file::SECURITY_LEVEL, 1000);
    PressAndWait(SCAN_F2);
    // 1000 less 5 is still above 255, so the level is held to 255. It is now one digit shorter,
    // and everything after it has to move back a column, which writing over the field alone would
    // not do.
    PressAndWait(SCAN_PAGE_DOWN, true);
    EXPECT_EQ(Level(), 255);
    ExpectBarRow(1, " LvL [^255^] UL(#/Mb) [^   12^/^    3^] Posted  [^   77^] Calls [^ 1234^]", "level back in range");
}

TEST_F(StatusBar, WithTheBarHiddenTheHotkeysChangeValuesSilently) {
    const std::string before = pc::DumpCharacters() + pc::DumpAttributes();
    PressAndWait(SCAN_PAGE_UP, true);
    PressAndWait(SCAN_DOWN, true);
    PressAndWait(SCAN_INSERT, true);
    PressAndWait(SCAN_DELETE, true);
    EXPECT_EQ(pc::DumpCharacters() + pc::DumpAttributes(), before);
    EXPECT_EQ(Level(), 115);
    EXPECT_EQ(Session.MinutesAtStart, 44);
    // Just the screen stays as it was; the keys still sound.
    EXPECT_FALSE(tones.empty());
}

TEST_F(StatusBar, MonochromeBarAndMarkers) {
    Session.MonoDisplay = true;
    Session.BarTextColour = 0;
    Session.BarHighlightColour = 0;
    // An attribute has three bits for the background beside the blink bit, so 15 shows as 7 and
    // the bar is 0x70, black on light grey.
    Session.BarBackColour = 15;
    Session.Record.SetByte(drop_file::VIP, 1);
    PressAndWait(SCAN_F1);
    // Text and highlight are both 0 here, so fields and labels share the attribute; column 78
    // holds the marker, which has colours of its own.
    for (int column = 1; column <= 77; ++column) ASSERT_EQ(AttributeAt(column, 1), 0x70) << column;
    EXPECT_EQ(AttributeAt(78, 1), 0x8F) << "the marker: blinking white on black";
    PressAndWait(SCAN_INSERT, true);
    EXPECT_EQ(AttributeAt(78, 1), 0x07) << "the cleared marker: a blank in light grey on black";
}

TEST_F(StatusBar, BarLinesStayInTheirRow) {
    // A record text with control characters and a line wider than the
    // screen: neither wraps nor scrolls into the door's window.
    Session.Record.SetText(drop_file::USER_NAME, "Line\r\nFeed\x07");
    Session.Record.SetLong(drop_file::BAUD_RATE, 1'000'000'000);
    // Eleven characters in a field of six push the row's closing bracket to column 81, which with
    // wrapping would be the first cell of row 3, where "door row" starts.
    Session.Record.SetLong(drop_file::LOCK_RATE, -2'000'000'000);
    Print("\x1b[3;1Hdoor row");
    PressAndWait(SCAN_F1);
    EXPECT_EQ(Cells(1, false, 7, 18), "[Line\r\nFeed\x07");
    PressAndWait(SCAN_F4);
    // The long baud rate moves this bracket from column 70 to 75, so the date is cut after five
    // characters at the screen's edge.
    EXPECT_EQ(Cells(1, false, 75, 80), "[01-05");
    EXPECT_EQ(Cells(3, false, 1, 8), "door row");
    EXPECT_EQ(pc::WindowTop(), 3);
}

TEST_F(StatusBar, MarkerPositionsOutsideTheBarAreIgnored) {
    const std::string before = pc::DumpCharacters();
    WriteBarMarker(14, 1, 5, 3, "x");
    WriteBarMarker(14, 1, 0, 1, "x");
    WriteBarMarker(14, 1, 81, 2, "x");
    EXPECT_EQ(pc::DumpCharacters(), before);
    // Blink 128, background 1 times 16 and colour 14 give 158, 0x9E. 'y' and 'z' have no column
    // left and must not run on into row 3.
    WriteBarMarker(0x1E, 1, 80, 2, "xyz");   // cut at the screen's edge
    EXPECT_EQ(CharacterAt(80, 2), 'x');
    EXPECT_EQ(AttributeAt(80, 2), 0x9E) << "above 15: its low four bits, blinking";
    EXPECT_EQ(CharacterAt(1, 3), ' ');
}

}  // namespace
