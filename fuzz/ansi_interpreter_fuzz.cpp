// Raw bytes through the local console's ANSI interpreter. The first byte
// chooses the screen: 25 or 50 rows, the whole screen or the window below a
// two-row status bar. After every byte the cursor must be inside the window;
// at the end the rows outside the window must hold what they held before.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/pc/text_screen.h"
#include "runtime/output/local_console.h"

namespace {

constexpr uint8_t MARKER = '=';
constexpr uint8_t MARKER_COLOUR = 0x5A;

void NoBeep() {}

void Require(bool condition) {
    if (!condition) std::abort();
}

void MarkRowsOutsideWindow() {
    pc::Cell* cells = pc::VideoMemory();
    for (int row = 1; row <= pc::ScreenRows(); ++row) {
        if (row >= pc::WindowTop() && row <= pc::WindowBottom()) continue;
        for (int column = 0; column < pc::SCREEN_COLUMNS; ++column) {
            cells[(row - 1) * pc::SCREEN_COLUMNS + column] = {MARKER, MARKER_COLOUR};
        }
    }
}

bool RowsOutsideWindowKept() {
    const pc::Cell* cells = pc::VideoMemory();
    for (int row = 1; row <= pc::ScreenRows(); ++row) {
        if (row >= pc::WindowTop() && row <= pc::WindowBottom()) continue;
        for (int column = 0; column < pc::SCREEN_COLUMNS; ++column) {
            const pc::Cell cell = cells[(row - 1) * pc::SCREEN_COLUMNS + column];
            if (cell.character != MARKER || cell.attribute != MARKER_COLOUR) return false;
        }
    }
    return true;
}

bool CursorInWindow() {
    const int width = pc::WindowRight() - pc::WindowLeft() + 1;
    const int height = pc::WindowBottom() - pc::WindowTop() + 1;
    return LocalWhereX() >= 1 && LocalWhereX() <= width && LocalWhereY() >= 1 && LocalWhereY() <= height;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const uint8_t setup = data[0];
    pc::ResetScreen();
    pc::SetScreenRows(setup & 1 ? 50 : 25);
    if (setup & 2) pc::SetWindow(1, 3, pc::SCREEN_COLUMNS, pc::ScreenRows());
    ResetLocalConsole();
    SetBeepProcedure(NoBeep);
    MarkRowsOutsideWindow();
    for (std::size_t i = 1; i < size; ++i) {
        LocalWriteChar(data[i]);
        Require(CursorInWindow());
        Require(AnsiParserState() >= 0 && AnsiParserState() <= 4);
    }
    Require(RowsOutsideWindowKept());
    return 0;
}
