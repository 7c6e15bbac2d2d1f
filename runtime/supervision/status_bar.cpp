#include "runtime/supervision/status_bar.h"

#include "platform/pc/text_screen.h"
#include "runtime/output/local_console.h"
#include "runtime/session/session_state.h"
#include "runtime/supervision/status_pages.h"

bool StatusBarShown = false;
uint8_t StatusPage = 0;
bool BarHighlightOn = false;

namespace {

constexpr int FIRST_WINDOW_ROW = STATUS_BAR_ROWS + 1;
constexpr uint8_t MONO_BACKGROUND = 7;

// Where the in-place items of the current page stand, as it was drawn: a
// field that was drawn wider than usual (a level of 1000, minutes below
// -99) has no room for an in-place value of another width, and a marker
// sits in the "[ ]" at the end of its line wherever the fields put it.
struct DrawnPage {
    int levelWidth = 3;
    int minutesWidth = 3;
    int vipMarkerColumn = 0;
    int killMarkerColumn = 0;
};
DrawnPage drawn;

bool PageShown(uint8_t page) { return StatusBarShown && StatusPage == page; }

// Puts a glyph in the cell without the teletype rules: no wrap, no scroll,
// no control characters acted on. Past the last column nothing is written.
void PutBarCell(int column, int row, uint8_t character) {
    if (column < 1 || column > pc::SCREEN_COLUMNS || row < 1 || row > pc::ScreenRows()) return;
    pc::VideoMemory()[(row - 1) * pc::SCREEN_COLUMNS + (column - 1)] = pc::Cell{character, LocalColour()};
}

// Writes the text from the cursor along its row; returns the column after it.
int PutBarText(int column, int row, const Text& text) {
    for (char c : text.View()) PutBarCell(column++, row, static_cast<uint8_t>(c));
    return column;
}

void SwitchBarColour() {
    BarHighlightOn = !BarHighlightOn;
    SetLocalForeground(BarHighlightOn ? Session.BarHighlightColour : Session.BarTextColour);
}

void SetWindowRows(int firstRow) { pc::SetWindow(1, firstRow, pc::SCREEN_COLUMNS, pc::ScreenRows()); }

void ClearScreenRow(int row) {
    LocalGotoXY(1, row);
    ClearLocalToEndOfLine();
}

// The marker in the "[ ]" closing a line: set, or a blank in the text colour.
void WriteFlagMarker(bool set, uint8_t setColour, int column, int row) {
    const Text marker(set ? std::string_view("\x04") : std::string_view(" "));
    WriteBarMarker(set ? setColour : Session.BarTextColour, Session.BarBackColour, column, row, marker);
}

int MarkerColumnOf(const Text& line) { return VisibleLength(line) - 1; }

void DrawPage(uint8_t page) {
    const StatusPageText lines = StatusPageLines(page);
    DrawStatusBar(lines.line1, lines.line2);
    StatusPage = page;
    if (page == 1) {
        drawn.vipMarkerColumn = MarkerColumnOf(lines.line1);
        if (Session.Record.GetByte(drop_file::VIP) != 0) WriteFlagMarker(true, VIP_MARKER_COLOUR, drawn.vipMarkerColumn, 1);
        if (Session.Record.GetByte(drop_file::CHAT_FLAG) != 0) {
            WriteFlagMarker(true, FLAG_MARKER_COLOUR, MarkerColumnOf(lines.line2), 2);
        }
    } else if (page == 2) {
        drawn.levelWidth = static_cast<int>(SecurityLevelField().Length());
        drawn.minutesWidth = static_cast<int>(MinutesLeftField().Length());
        drawn.killMarkerColumn = MarkerColumnOf(lines.line2);
        if (Session.Record.GetByte(drop_file::KILL_USER) != 0) {
            WriteFlagMarker(true, FLAG_MARKER_COLOUR, drawn.killMarkerColumn, 2);
        }
    }
}

// A page-2 value in place, or page 2 drawn again when the new value does
// not fit the width the old one was drawn in.
void ShowCountsValue(const Text& field, int drawnWidth, int row) {
    if (!PageShown(2)) return;
    if (static_cast<int>(field.Length()) != drawnWidth) {
        DrawPage(2);
        return;
    }
    constexpr int VALUE_COLUMN = 7;
    WriteBarMarker(Session.BarHighlightColour, Session.BarBackColour, VALUE_COLUMN, row, field);
}

// A monochrome screen shows markers light on black (or black on a light
// grey background), as the mode's attributes allow.
void AdaptToMonochrome(uint8_t& colour, uint8_t& background) {
    if (background == MONO_BACKGROUND) {
        colour = colour <= 128 ? 0 : 128;
    } else if (colour <= 6) {
        colour = 7;
    } else if (colour >= 8 && colour <= 14) {
        colour = 15;
    } else if (colour >= 128 && colour <= 134) {
        colour = 135;
    } else if (colour >= 136 && colour <= 142) {
        colour = 143;
    }
    background = 0;
}

}  // namespace

void ResetStatusBar() {
    StatusBarShown = false;
    StatusPage = 0;
    BarHighlightOn = false;
    drawn = DrawnPage{};
}

void ShowStatusPage(uint8_t page) {
    if (page >= FIRST_STATUS_PAGE && page <= LAST_STATUS_PAGE) {
        DrawPage(page);
    } else if (page == REMOVE_STATUS_BAR) {
        RemoveStatusBar();
    }
}

void WriteBarLine(const Text& text) {
    const int row = pc::CursorScreenRow();
    int column = pc::CursorScreenColumn();
    for (char c : text.View()) {
        if (c == BAR_COLOUR_SWITCH) {
            SwitchBarColour();
        } else {
            PutBarCell(column++, row, static_cast<uint8_t>(c));
        }
    }
    while (column <= pc::SCREEN_COLUMNS) PutBarCell(column++, row, ' ');
    BiosSetCursor(pc::SCREEN_COLUMNS, row);
}

void DrawStatusBar(const Text& line1, const Text& line2) {
    SaveLocalCursor();
    HideCursor();
    SetLocalForeground(Session.BarTextColour);
    SetLocalBackground(Session.BarBackColour);
    BiosSetCursor(1, 1);
    WriteBarLine(line1);
    BiosSetCursor(1, 2);
    WriteBarLine(line2);
    if (!StatusBarShown) {
        SetWindowRows(FIRST_WINDOW_ROW);
        MoveSavedCursorRow(-STATUS_BAR_ROWS);
    }
    StatusBarShown = true;
    RestoreLocalCursor();
    ShowCursor();
}

void RemoveStatusBar() {
    if (!StatusBarShown) return;
    SaveLocalCursor();
    HideCursor();
    SetWindowRows(1);
    ClearScreenRow(1);
    ClearScreenRow(2);
    MoveSavedCursorRow(STATUS_BAR_ROWS);
    StatusBarShown = false;
    RestoreLocalCursor();
    ShowCursor();
}

void WriteBarMarker(uint8_t colour, uint8_t background, int column, int row, const Text& text) {
    if (row < 1 || row > STATUS_BAR_ROWS || column < 1 || column > pc::SCREEN_COLUMNS) return;
    if (Session.MonoDisplay) AdaptToMonochrome(colour, background);
    SaveLocalCursor();
    HideCursor();
    SetLocalForeground(colour);
    SetLocalBackground(background);
    BiosSetCursor(column, row);
    PutBarText(column, row, text);
    RestoreLocalCursor();
    ShowCursor();
}

void ShowLevelChange() { ShowCountsValue(SecurityLevelField(), drawn.levelWidth, 1); }
void ShowMinutesChange() { ShowCountsValue(MinutesLeftField(), drawn.minutesWidth, 2); }

void ShowVipChange() {
    if (!PageShown(1)) return;
    WriteFlagMarker(Session.Record.GetByte(drop_file::VIP) != 0, VIP_MARKER_COLOUR, drawn.vipMarkerColumn, 1);
}

void ShowKillUserChange() {
    if (!PageShown(2)) return;
    WriteFlagMarker(Session.Record.GetByte(drop_file::KILL_USER) != 0, FLAG_MARKER_COLOUR, drawn.killMarkerColumn, 2);
}

void FitWindowToStatusBar() {
    if (!StatusBarShown) {
        SetWindowRows(1);
        return;
    }
    SetWindowRows(FIRST_WINDOW_ROW);
    ShowStatusPage(StatusPage);
}
