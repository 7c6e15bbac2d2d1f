#include "runtime/supervision/sysop_shell.h"

#include <algorithm>
#include <cstdio>

#include "comm/port.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/text_screen.h"
#include "runtime/output/output_primitives.h"
#include "runtime/output/print.h"
#include "runtime/session/session_state.h"
#include "runtime/supervision/key_input.h"
#include "runtime/supervision/sysop_hotkeys.h"
#include "shell/program_exec.h"

namespace {

constexpr uint8_t BOX_COLOUR = 0x4F;   // bright white on red
constexpr int BOX_MARGIN = 2;          // blanks between the frame and the text

// The door's text page as the shell found it.
struct DoorScreen {
    std::vector<pc::Cell> cells;
    int rows = 25;
    int left = 1, top = 1, right = 80, bottom = 25;
    int column = 1, row = 1;           // the cursor, window-relative
    uint8_t attribute = 0x07;
    uint16_t cursorShape = 0x0607;
};

DoorScreen KeepScreen() {
    DoorScreen kept;
    kept.cells = pc::PageCells();
    kept.rows = pc::ScreenRows();
    kept.left = pc::WindowLeft(), kept.top = pc::WindowTop();
    kept.right = pc::WindowRight(), kept.bottom = pc::WindowBottom();
    kept.column = pc::WhereX(), kept.row = pc::WhereY();
    kept.attribute = pc::TextAttr();
    kept.cursorShape = pc::CursorShape();
    return kept;
}

// The shell cannot change the screen's rows, so the page has the size it had.
void PutScreenBack(const DoorScreen& kept) {
    if (pc::ScreenRows() != kept.rows) return;
    std::copy(kept.cells.begin(), kept.cells.end(), pc::VideoMemory());
    pc::SetWindow(kept.left, kept.top, kept.right, kept.bottom);
    pc::GotoXY(kept.column, kept.row);
    pc::SetTextAttr(kept.attribute);
    pc::SetCursorShape(static_cast<uint8_t>(kept.cursorShape >> 8), static_cast<uint8_t>(kept.cursorShape & 0xFF));
}

Text Hex(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04Xh", value);
    return Text(text);
}

void PutCell(int column, int row, uint8_t character) {
    if (column < 1 || column > pc::SCREEN_COLUMNS || row < 1 || row > pc::ScreenRows()) return;
    pc::VideoMemory()[(row - 1) * pc::SCREEN_COLUMNS + (column - 1)] = pc::Cell{character, BOX_COLOUR};
}

// A framed box in the middle of the screen, written straight into the page
// (no window, no scrolling): the page is put back afterwards anyway.
void DrawBox(const std::vector<Text>& lines) {
    std::size_t widest = 0;
    for (const Text& line : lines) widest = std::max(widest, line.Length());
    const int width = static_cast<int>(widest) + 2 * BOX_MARGIN + 2;
    const int height = static_cast<int>(lines.size()) + 2;
    const int left = std::max(1, (pc::SCREEN_COLUMNS - width) / 2 + 1);
    const int top = std::max(1, (pc::ScreenRows() - height) / 2 + 1);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const bool edgeRow = row == 0 || row == height - 1, edgeColumn = column == 0 || column == width - 1;
            uint8_t glyph = ' ';
            if (edgeRow && edgeColumn) glyph = row == 0 ? (column == 0 ? 0xC9 : 0xBB) : (column == 0 ? 0xC8 : 0xBC);
            else if (edgeRow) glyph = 0xCD;
            else if (edgeColumn) glyph = 0xBA;
            PutCell(left + column, top + row, glyph);
        }
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        int column = left + 1 + BOX_MARGIN;
        for (char c : lines[i].View()) PutCell(column++, top + 1 + static_cast<int>(i), static_cast<uint8_t>(c));
    }
    pc::SetCursorShape(0x20, 0);   // no cursor blinking somewhere under the box
    pc::PresentNow();
}

bool CallerMustGo() {
    const bool carrierLost = Session.CarrierCheck && !Session.LocalMode && Session.Port != nullptr &&
                             !CarrierDetect(Session.Port);
    return carrierLost || CallerTimeUsedUp();
}

// Every key is taken; Esc ends the wait, and so does a call that must end.
void WaitForEscape() {
    for (;;) {
        if (pc::KeyPressed()) {
            if (ReadLocalKey() == KEY_ESC) return;
            continue;
        }
        if (CallerMustGo()) return;
        GiveUpTimeSlice();
    }
}

}  // namespace

std::vector<Text> WhyTheShellDidNotRun(uint16_t result) {
    if (CommandProcessor().Empty()) {
        return {Text("No command processor: COMSPEC names no program that exists,"),
                Text("and there is no COMMAND.COM on the PATH."),
                Text("Set DOS_COMSPEC (with MORVAK_DRIVES) for the door."), Text(), Text(SHELL_FAILED_RETURN)};
    }
    if (result != EXEC_NO_SWAP_MEDIUM && result != EXEC_BAD_LAYOUT && result < EXEC_DOS_REFUSED) return {};
    const Text why = result == EXEC_NO_SWAP_MEDIUM
                         ? Text("No memory or swap file could be reserved for the shell")
                         : "The command processor " + CommandProcessor() + " could not be started";
    return {why, "(result " + Hex(result) + ", see docs/dos-shell.md).", Text(), Text(SHELL_FAILED_RETURN)};
}

void DosShell() {
    Print(SHELL_LEAVING);
    PutEnv(SHELL_PROMPT);
    const DoorScreen door = KeepScreen();
    const std::vector<Text> failure = WhyTheShellDidNotRun(ShellOut());
    if (!failure.empty()) {
        DrawBox(failure);
        WaitForEscape();
    }
    PutScreenBack(door);
    PurgeTypeAhead();
    Print(SHELL_BACK);
}
