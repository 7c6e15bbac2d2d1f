// The emulated text page and its teletype rules, and the link to the
// renderer that shows it (see screen_output.h).
#include "platform/pc/text_screen.h"

#include "platform/pc/ctrl_break.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/cp437.h"
#include "platform/pc/console_link.h"
#include "platform/pc/screen_output.h"
#include "platform/terminal/standard_error.h"
#include "platform/terminal/sysop_console.h"
#include "platform/terminal/terminal_state.h"

namespace pc {
namespace {

constexpr uint8_t MODE_COLOUR_TEXT = 3;
constexpr uint8_t MODE_MONOCHROME_TEXT = 7;
constexpr uint8_t BLANK_ATTRIBUTE = 0x07;       // what a mode set clears to
constexpr uint8_t CURSOR_HIDDEN_BIT = 0x20;
constexpr uint8_t UNDERLINE_START = 6;
constexpr uint8_t UNDERLINE_END = 7;

struct Screen {
    std::array<Cell, SCREEN_COLUMNS * MAX_SCREEN_ROWS> cells{};
    int rows = 25;
    uint8_t mode = MODE_COLOUR_TEXT;
    int windowLeft = 1, windowTop = 1, windowRight = SCREEN_COLUMNS, windowBottom = 25;
    int cursorColumn = 1, cursorRow = 1;         // absolute, from 1
    uint8_t attribute = 0x07;
    uint8_t cursorStart = UNDERLINE_START, cursorEnd = UNDERLINE_END;
    bool directVideo = true;
    VideoAdapter adapter = VideoAdapter::Vga;

    bool dirty = true;                           // changed since the last frame
    bool bellPending = false;
    bool outputDecided = false;
    std::unique_ptr<platform::TerminalRenderer> renderer;
    long long lastFrameAt = -1'000'000;
    unsigned frameInterval = platform::FRAME_INTERVAL_MS;
};

void AtExit() {
    ShutdownScreen();
}

// Never destroyed: the exit handlers still use it after statics are gone.
Screen& TheScreen() {
    static Screen* screen = [] {
        auto* created = new Screen;
        created->cells.fill(Cell{' ', BLANK_ATTRIBUTE});
        std::atexit(AtExit);
        return created;
    }();
    return *screen;
}

Screen& Changing() {
    Screen& screen = TheScreen();
    screen.dirty = true;
    return screen;
}

Cell& CellAt(Screen& screen, int column, int row) {
    return screen.cells[(row - 1) * SCREEN_COLUMNS + (column - 1)];
}

void FillRow(Screen& screen, int row, int fromColumn, int toColumn) {
    for (int column = fromColumn; column <= toColumn; ++column) {
        CellAt(screen, column, row) = Cell{' ', screen.attribute};
    }
}

void ScrollWindowUp(Screen& screen) {
    for (int row = screen.windowTop; row < screen.windowBottom; ++row) {
        for (int column = screen.windowLeft; column <= screen.windowRight; ++column) {
            CellAt(screen, column, row) = CellAt(screen, column, row + 1);
        }
    }
    FillRow(screen, screen.windowBottom, screen.windowLeft, screen.windowRight);
}

void LineFeed(Screen& screen) {
    if (screen.cursorRow == screen.windowBottom) {
        ScrollWindowUp(screen);
    } else if (screen.cursorRow < screen.rows) {
        ++screen.cursorRow;
    }
}

void PutGlyph(Screen& screen, uint8_t character) {
    if (screen.cursorColumn <= SCREEN_COLUMNS && screen.cursorRow <= screen.rows) {
        CellAt(screen, screen.cursorColumn, screen.cursorRow) = Cell{character, screen.attribute};
    }
    ++screen.cursorColumn;
    if (screen.cursorColumn > screen.windowRight) {
        screen.cursorColumn = screen.windowLeft;
        LineFeed(screen);
    }
}

// A mode set: the page blank in 07h, the whole screen the window, the cursor
// home and underlined. The current colour is kept.
void ResetPage(Screen& screen, uint8_t mode, int rows) {
    screen.mode = mode;
    screen.rows = rows;
    screen.cells.fill(Cell{' ', BLANK_ATTRIBUTE});
    screen.windowLeft = 1;
    screen.windowTop = 1;
    screen.windowRight = SCREEN_COLUMNS;
    screen.windowBottom = rows;
    screen.cursorColumn = 1;
    screen.cursorRow = 1;
    screen.cursorStart = UNDERLINE_START;
    screen.cursorEnd = UNDERLINE_END;
    screen.dirty = true;
}

void SizeRendererToTerminal(Screen& screen) {
    int columns = 0;
    int rows = 0;
    if (platform::TerminalSize(columns, rows)) {
        screen.renderer->SetTerminalSize(columns, rows);
    }
}

// The terminal's renderer, once it is known whether the sysop's terminal
// shows the page.
platform::TerminalRenderer* Renderer(Screen& screen) {
    if (!screen.outputDecided) {
        screen.outputDecided = true;
        if (ConsoleOnTerminal() && platform::AttachSysopTerminal().output) {
            screen.renderer = std::make_unique<platform::TerminalRenderer>(platform::WriteTerminal);
            SizeRendererToTerminal(screen);
        }
    }
    if (screen.renderer && platform::TakeTerminalResized()) {
        SizeRendererToTerminal(screen);
        screen.dirty = true;
    }
    return screen.renderer.get();
}

// Someone is shown the page: the terminal or console sockets.
bool Shown(Screen& screen) {
    return Renderer(screen) != nullptr || platform::ConsoleHasSockets();
}

// The page goes to the terminal and to every console viewer.
void RenderFrame(Screen& screen) {
    platform::ScreenFrame frame;
    frame.cells = screen.cells.data();
    frame.rows = screen.rows;
    frame.cursorColumn = screen.cursorColumn;
    frame.cursorRow = screen.cursorRow;
    frame.cursorVisible = (screen.cursorStart & CURSOR_HIDDEN_BIT) == 0;
    frame.monochrome = screen.mode == MODE_MONOCHROME_TEXT;
    frame.bell = screen.bellPending;
    if (screen.renderer) screen.renderer->Render(frame);
    platform::RenderToConsole(frame);
    screen.bellPending = false;
    screen.dirty = false;
    screen.lastFrameAt = platform::MonotonicMilliseconds();
}

char HexDigit(int value) {
    return "0123456789ABCDEF"[value & 0x0F];
}

}  // namespace

Cell* VideoMemory() {
    // The caller may write through the pointer: count that as a change.
    return Changing().cells.data();
}

int ScreenRows() {
    return TheScreen().rows;
}

uint8_t VideoMode() {
    return TheScreen().mode;
}

void SetVideoMode(uint8_t mode) {
    ResetPage(TheScreen(), mode, 25);
}

void SetScreenRows(int rows) {
    if (rows != 25 && rows != 43 && rows != 50) {
        return;
    }
    Screen& screen = TheScreen();
    // The 43- and 50-row fonts exist in the colour text mode only.
    ResetPage(screen, rows == 25 ? screen.mode : MODE_COLOUR_TEXT, rows);
}

void SetVideoAdapter(VideoAdapter adapter) {
    Screen& screen = TheScreen();
    screen.adapter = adapter;
    if (adapter == VideoAdapter::Mda && screen.mode != MODE_MONOCHROME_TEXT) {
        ResetPage(screen, MODE_MONOCHROME_TEXT, 25);
    } else if (adapter == VideoAdapter::Cga && screen.mode == MODE_MONOCHROME_TEXT) {
        ResetPage(screen, MODE_COLOUR_TEXT, 25);
    } else if (!IsEgaOrVga() && screen.rows != 25) {
        ResetPage(screen, screen.mode, 25);
    }
}

VideoAdapter Adapter() {
    return TheScreen().adapter;
}

bool IsEgaOrVga() {
    const VideoAdapter adapter = TheScreen().adapter;
    return adapter == VideoAdapter::Ega || adapter == VideoAdapter::Vga;
}

void WriteChar(uint8_t character) {
    pc::CheckCtrlBreak();
    Screen& screen = Changing();
    switch (character) {
        case '\r':
            screen.cursorColumn = screen.windowLeft;
            break;
        case '\n':
            LineFeed(screen);
            break;
        case '\b':
            if (screen.cursorColumn > screen.windowLeft) {
                --screen.cursorColumn;
            }
            break;
        case '\a':
            platform::RingBell();
            break;
        default:
            PutGlyph(screen, character);
            break;
    }
}

void ClearWindow() {
    Screen& screen = Changing();
    for (int row = screen.windowTop; row <= screen.windowBottom; ++row) {
        FillRow(screen, row, screen.windowLeft, screen.windowRight);
    }
    screen.cursorColumn = screen.windowLeft;
    screen.cursorRow = screen.windowTop;
}

void ClearToEndOfLine() {
    Screen& screen = Changing();
    if (screen.cursorRow <= screen.rows) {
        FillRow(screen, screen.cursorRow, std::max(screen.cursorColumn, 1), screen.windowRight);
    }
}

void GotoXY(int column, int row) {
    Screen& screen = TheScreen();
    const int width = screen.windowRight - screen.windowLeft + 1;
    const int height = screen.windowBottom - screen.windowTop + 1;
    if (column < 1 || column > width || row < 1 || row > height) {
        return;
    }
    screen.cursorColumn = screen.windowLeft + column - 1;
    screen.cursorRow = screen.windowTop + row - 1;
    screen.dirty = true;
}

int WhereX() {
    const Screen& screen = TheScreen();
    return screen.cursorColumn - screen.windowLeft + 1;
}

int WhereY() {
    const Screen& screen = TheScreen();
    return screen.cursorRow - screen.windowTop + 1;
}

void SetWindow(int left, int top, int right, int bottom) {
    Screen& screen = TheScreen();
    if (left < 1 || left > right || right > SCREEN_COLUMNS || top < 1 || top > bottom ||
        bottom > screen.rows) {
        return;
    }
    screen.windowLeft = left;
    screen.windowTop = top;
    screen.windowRight = right;
    screen.windowBottom = bottom;
    screen.cursorColumn = left;
    screen.cursorRow = top;
    screen.dirty = true;
}

int WindowLeft() { return TheScreen().windowLeft; }
int WindowTop() { return TheScreen().windowTop; }
int WindowRight() { return TheScreen().windowRight; }
int WindowBottom() { return TheScreen().windowBottom; }

uint8_t TextAttr() {
    return TheScreen().attribute;
}

void SetTextAttr(uint8_t attribute) {
    TheScreen().attribute = attribute;
}

void SetCursorPosition(int column, int row) {
    Screen& screen = TheScreen();
    if (column < 1 || column > SCREEN_COLUMNS || row < 1 || row > screen.rows) {
        return;
    }
    screen.cursorColumn = column;
    screen.cursorRow = row;
    screen.dirty = true;
}

void SetCursorShape(uint8_t startLine, uint8_t endLine) {
    Screen& screen = Changing();
    screen.cursorStart = startLine;
    screen.cursorEnd = endLine;
}

uint16_t CursorShape() {
    const Screen& screen = TheScreen();
    return static_cast<uint16_t>((screen.cursorStart << 8) | screen.cursorEnd);
}

int CursorScreenColumn() { return TheScreen().cursorColumn; }
int CursorScreenRow() { return TheScreen().cursorRow; }

bool CursorVisible() {
    return (TheScreen().cursorStart & CURSOR_HIDDEN_BIT) == 0;
}

void SetDirectVideo(bool direct) {
    // Both paths write the same emulated page; the flag is only kept.
    TheScreen().directVideo = direct;
}

void Present() {
    Screen& screen = TheScreen();
    // Viewers come, go and type at every yield, shown or not.
    EnsureConsole();
    platform::ServiceConsole();
    if (!Shown(screen) || !(screen.dirty || platform::ConsoleWantsFrame())) {
        return;
    }
    if (platform::MonotonicMilliseconds() - screen.lastFrameAt < screen.frameInterval) {
        return;
    }
    RenderFrame(screen);
}

void PresentNow() {
    Screen& screen = TheScreen();
    EnsureConsole();
    platform::ServiceConsole();
    if (Shown(screen) && (screen.dirty || platform::ConsoleWantsFrame())) {
        RenderFrame(screen);
    }
}

std::string DumpCharacters() {
    const Screen& screen = TheScreen();
    std::string dump;
    dump.reserve(static_cast<size_t>(screen.rows) * (SCREEN_COLUMNS * 3 + 1));
    for (int row = 0; row < screen.rows; ++row) {
        for (int column = 0; column < SCREEN_COLUMNS; ++column) {
            cp437::AppendCp437Glyph(dump, screen.cells[row * SCREEN_COLUMNS + column].character);
        }
        dump += '\n';
    }
    return dump;
}

std::string DumpAttributes() {
    const Screen& screen = TheScreen();
    std::string dump;
    dump.reserve(static_cast<size_t>(screen.rows) * (SCREEN_COLUMNS * 2 + 1));
    for (int row = 0; row < screen.rows; ++row) {
        for (int column = 0; column < SCREEN_COLUMNS; ++column) {
            const uint8_t attribute = screen.cells[row * SCREEN_COLUMNS + column].attribute;
            dump += HexDigit(attribute >> 4);
            dump += HexDigit(attribute);
        }
        dump += '\n';
    }
    return dump;
}

std::vector<Cell> ReadCells(int left, int top, int right, int bottom) {
    Screen& screen = TheScreen();
    left = std::max(left, 1);
    top = std::max(top, 1);
    right = std::min(right, SCREEN_COLUMNS);
    bottom = std::min(bottom, screen.rows);
    std::vector<Cell> cells;
    for (int row = top; row <= bottom; ++row) {
        for (int column = left; column <= right; ++column) {
            cells.push_back(CellAt(screen, column, row));
        }
    }
    return cells;
}

std::vector<Cell> PageCells() {
    return ReadCells(1, 1, SCREEN_COLUMNS, TheScreen().rows);
}

bool WriteScreenDump(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const std::string dump = DumpCharacters() + DumpAttributes();
    const bool written = std::fwrite(dump.data(), 1, dump.size(), file) == dump.size();
    return std::fclose(file) == 0 && written;
}

void ResetScreen() {
    Screen& screen = TheScreen();
    ResetPage(screen, screen.adapter == VideoAdapter::Mda ? MODE_MONOCHROME_TEXT : MODE_COLOUR_TEXT, 25);
    screen.attribute = 0x07;
    screen.directVideo = true;
}

// Leaving the alternate screen takes the local screen away with it, and with
// it the help screen, an error screen or the last callers; so the last page
// is written again, as lines, onto the normal screen (and into the sysop's
// scrollback). Lines for standard error held meanwhile follow it.
void ShutdownScreen() {
    Screen& screen = TheScreen();
    PresentNow();
    if (const char* path = std::getenv("MORVAK_SCREEN_DUMP"); path != nullptr && *path != '\0') {
        WriteScreenDump(path);
    }
    int columns = SCREEN_COLUMNS, rows = 0;
    if (!platform::TerminalSize(columns, rows)) columns = SCREEN_COLUMNS;
    platform::ScreenFrame frame;
    frame.cells = screen.cells.data();
    frame.rows = screen.rows;
    frame.monochrome = screen.mode == MODE_MONOCHROME_TEXT;
    const std::string lastPage = screen.renderer ? platform::FrameAsLines(frame, columns) : std::string();
    platform::RestoreTerminal();
    platform::ShutdownConsole();
    platform::WriteToNormalScreen(lastPage);
    platform::HoldErrorLines(false);
    // The terminal is given back for good; later output goes nowhere.
    screen.renderer.reset();
    screen.outputDecided = true;
}

}  // namespace pc

namespace platform {

void RouteScreenTo(TerminalSink sink, int columns, int rows) {
    pc::Screen& screen = pc::TheScreen();
    screen.outputDecided = true;
    screen.renderer.reset();
    if (sink) {
        screen.renderer = std::make_unique<TerminalRenderer>(std::move(sink));
        screen.renderer->SetTerminalSize(columns, rows);
    }
    screen.dirty = true;
    screen.lastFrameAt = -1'000'000;
}

void SetFrameInterval(unsigned milliseconds) {
    pc::TheScreen().frameInterval = milliseconds;
}

unsigned FrameInterval() {
    return pc::TheScreen().frameInterval;
}

void RingBell() {
    pc::Screen& screen = pc::TheScreen();
    if (pc::Shown(screen)) {
        screen.bellPending = true;
        screen.dirty = true;
    }
}

long long MonotonicMilliseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace platform
