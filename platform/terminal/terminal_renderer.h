// The terminal renderer: turns frames of a PC text page into the
// bytes that bring a UTF-8 ANSI terminal up to date. It keeps the frame it
// drew last and sends only the cells that differ, with the cursor position
// and visibility, in one write per frame to a sink it is given (the sysop's
// terminal, or a test's buffer). It knows nothing of where the bytes go.
//
// Colours: foreground 0..7 as SGR 30..37, bright foreground 8..15 as SGR
// 90..97 (not bold, so the glyphs keep their weight), background as 40..47,
// attribute bit 7 as SGR 5 (blink, not a bright background). In monochrome
// mode the attribute is read the way a monochrome adapter reads it:
// underline for foreground 1, reverse for 70h, intensity for bit 3, nothing
// visible for a black-on-black cell.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/screen_cells.h"

namespace platform {

using TerminalSink = std::function<void(std::string_view bytes)>;

// One state of the text page to be shown.
struct ScreenFrame {
    const ScreenCell* cells = nullptr;  // rows * FRAME_COLUMNS cells, row-major
    int rows = 25;
    int cursorColumn = 1;             // absolute screen position, from 1
    int cursorRow = 1;
    bool cursorVisible = true;
    bool monochrome = false;
    bool bell = false;                // ring the terminal's bell with this frame
};

class TerminalRenderer {
public:
    explicit TerminalRenderer(TerminalSink sink);

    // The terminal's size; cells outside it are not drawn. A change redraws
    // everything at the next frame.
    void SetTerminalSize(int columns, int rows);
    // Forget what the terminal shows: the next frame clears it and redraws.
    void Invalidate();
    // Writes what changed since the last frame; nothing at all when nothing did.
    void Render(const ScreenFrame& frame);

private:
    struct Position {
        int row = -1;                 // from 0; -1 when unknown
        int column = -1;
        bool operator==(const Position&) const = default;
    };

    void MoveTo(std::string& out, Position target);
    void UseAttribute(std::string& out, uint8_t attribute, bool monochrome);
    void PlaceCursor(std::string& out, const ScreenFrame& frame);

    TerminalSink sink_;
    int terminalColumns_ = FRAME_COLUMNS;
    int terminalRows_ = MAX_FRAME_ROWS;
    bool redrawAll_ = true;
    std::vector<ScreenCell> shown_;     // what the terminal shows now
    int shownRows_ = 0;
    bool shownMonochrome_ = false;
    int shownAttribute_ = -1;         // the terminal's current SGR; -1 unknown
    Position terminalCursor_;         // where the terminal's cursor is
    int cursorShown_ = -1;            // 1 visible, 0 hidden, -1 unknown
};

// The complete SGR sequence (a reset first) that shows `attribute`.
std::string AttributeSgr(uint8_t attribute, bool monochrome);

// The frame as lines of text for a terminal's normal screen, to keep the last
// page readable in the scrollback once the program has ended: each row cut to
// `columns`, with its colours, trailing blank cells (a blank or NUL on a black
// background) left out, and ended by a colour reset and CR LF; the blank rows
// below the last row that shows anything are left out.
std::string FrameAsLines(const ScreenFrame& frame, int columns);

}  // namespace platform
