/*
 * Brings a terminal from the frame drawn last to a new one, as escape sequences and glyphs
 * gathered in one string and handed to the sink in one call. Render compares the cells that fit
 * the terminal with shown_, and MoveTo and UseAttribute add a sequence only when the cursor or
 * colours are not already as needed. This rests on the remembered position, attribute and cells
 * matching the real terminal, so after other output has reached it Invalidate must come before the
 * next Render. FrameAsLines uses none of that state and writes a frame as plain coloured lines.
 */
#include "platform/terminal/terminal_renderer.h"

#include <algorithm>
#include <utility>

#include "base/cp437.h"

namespace platform {
namespace {

// The PC's colour order (blue first) against the ANSI order (red first);
// the mapping is its own inverse.
constexpr int ANSI_COLOUR_OF_PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Attribute 1Eh has foreground 6, background 1 and the bright bit, so the numbers are 90 + 3 and
// 40 + 4 and the result is ESC [0;93;44m. 9Eh adds ;5 before the m.
std::string ColourSgr(uint8_t attribute) {
    const int foreground = attribute & 0x07;
    const int background = (attribute >> 4) & 0x07;
    const bool bright = (attribute & 0x08) != 0;
    std::string sgr = "\x1b[0;";
    sgr += std::to_string((bright ? 90 : 30) + ANSI_COLOUR_OF_PC[foreground]);
    sgr += ';';
    sgr += std::to_string(40 + ANSI_COLOUR_OF_PC[background]);
    if (attribute & 0x80) {
        sgr += ";5";
    }
    sgr += 'm';
    return sgr;
}

std::string MonochromeSgr(uint8_t attribute) {
    const int foreground = attribute & 0x07;
    const int background = (attribute >> 4) & 0x07;
    std::string sgr = "\x1b[0";
    // Tested before the other bits, so a hidden cell stays hidden with intensity or blink set: 88h
    // gives only ESC [0;8m.
    if (foreground == 0 && background == 0) {
        return sgr + ";8m";                       // a hidden cell
    }
    if (attribute & 0x08) {
        sgr += ";1";
    }
    if (foreground == 1) {
        sgr += ";4";
    }
    // Only black on background 7 is reversed, so 70h gives ESC [0;7m; a background under any other
    // foreground has no effect here.
    if (foreground == 0 && background == 7) {
        sgr += ";7";
    }
    if (attribute & 0x80) {
        sgr += ";5";
    }
    sgr += 'm';
    return sgr;
}

bool SameCell(const ScreenCell& a, const ScreenCell& b) {
    return a.character == b.character && a.attribute == b.attribute;
}

}  // namespace

std::string AttributeSgr(uint8_t attribute, bool monochrome) {
    return monochrome ? MonochromeSgr(attribute) : ColourSgr(attribute);
}

// shown_ has room for the tallest frame, so a frame given to Render must not have more than
// MAX_FRAME_ROWS rows.
TerminalRenderer::TerminalRenderer(TerminalSink sink)
    : sink_(std::move(sink)), shown_(FRAME_COLUMNS * MAX_FRAME_ROWS) {}

void TerminalRenderer::SetTerminalSize(int columns, int rows) {
    columns = std::max(columns, 1);
    rows = std::max(rows, 1);
    if (columns != terminalColumns_ || rows != terminalRows_) {
        terminalColumns_ = columns;
        terminalRows_ = rows;
        Invalidate();
    }
}

void TerminalRenderer::Invalidate() {
    // Only notes the wish; the clearing is part of the next Render, so several calls before it
    // cost one redraw.
    redrawAll_ = true;
}

void TerminalRenderer::MoveTo(std::string& out, Position target) {
    // An unknown position is -1, -1 and equals no target on the screen, so the move is then always
    // sent.
    if (terminalCursor_ == target) {
        return;
    }
    out += "\x1b[";
    out += std::to_string(target.row + 1);
    out += ';';
    out += std::to_string(target.column + 1);
    out += 'H';
    terminalCursor_ = target;
}

void TerminalRenderer::UseAttribute(std::string& out, uint8_t attribute, bool monochrome) {
    // The remembered value is an int because -1 must differ from every attribute byte. The mode is
    // not compared: Render forgets the attribute when the mode changes.
    if (shownAttribute_ == attribute) {
        return;
    }
    out += AttributeSgr(attribute, monochrome);
    shownAttribute_ = attribute;
}

void TerminalRenderer::PlaceCursor(std::string& out, const ScreenFrame& frame) {
    const Position cursor{frame.cursorRow - 1, frame.cursorColumn - 1};
    // A cursor outside the drawn area is hidden, not moved to the nearest edge.
    const bool inside = cursor.row >= 0 && cursor.row < std::min(frame.rows, terminalRows_) &&
                        cursor.column >= 0 && cursor.column < std::min(FRAME_COLUMNS, terminalColumns_);
    const bool visible = frame.cursorVisible && inside;
    if (visible) {
        MoveTo(out, cursor);
    }
    // The unknown state -1 equals neither 0 nor 1, so the first frame always sends one of the two
    // sequences.
    if (cursorShown_ != static_cast<int>(visible)) {
        out += visible ? "\x1b[?25h" : "\x1b[?25l";
        cursorShown_ = visible;
    }
}

void TerminalRenderer::Render(const ScreenFrame& frame) {
    std::string out;
    // A new row count or colour mode also needs a full redraw: old rows could remain below a
    // shorter frame, and equal attributes look different in the other mode.
    const bool full = redrawAll_ || frame.rows != shownRows_ || frame.monochrome != shownMonochrome_;
    if (full) {
        // The colours are reset before the clear because many terminals fill erased cells with the
        // current background.
        out += "\x1b[0m\x1b[2J";
        shownAttribute_ = -1;
        terminalCursor_ = {};
        redrawAll_ = false;
    }
    const int rows = std::min(frame.rows, terminalRows_);
    const int columns = std::min(FRAME_COLUMNS, terminalColumns_);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const ScreenCell& cell = frame.cells[row * FRAME_COLUMNS + column];
            ScreenCell& shown = shown_[row * FRAME_COLUMNS + column];
            // After a clear shown_ no longer describes the screen, so a full redraw sends every
            // cell without comparing.
            if (!full && SameCell(cell, shown)) {
                continue;
            }
            MoveTo(out, {row, column});
            UseAttribute(out, cell.attribute, frame.monochrome);
            cp437::AppendCp437Glyph(out, cell.character);
            shown = cell;
            // At the last column the terminal's cursor waits to wrap; where it
            // stands then differs between terminals.
            terminalCursor_ = column + 1 < terminalColumns_ ? Position{row, column + 1} : Position{};
        }
    }
    shownRows_ = frame.rows;
    shownMonochrome_ = frame.monochrome;
    // Comes after the cells, since drawing them has moved the terminal's cursor.
    PlaceCursor(out, frame);
    if (frame.bell) {
        out += '\a';
    }
    if (!out.empty()) {
        sink_(out);
    }
}

namespace {

// The foreground and the blink bit do not count: a space with attribute 07h is blank, one with 17h
// is not.
bool BlankCell(const ScreenCell& cell) {
    return (cell.character == ' ' || cell.character == 0) && (cell.attribute & 0x70) == 0;
}

// Cells of the row up to and with its last one that is not blank.
int ShownLength(const ScreenCell* row, int columns) {
    int length = columns;
    while (length > 0 && BlankCell(row[length - 1])) --length;
    return length;
}

}  // namespace

std::string FrameAsLines(const ScreenFrame& frame, int columns) {
    columns = std::clamp(columns, 1, FRAME_COLUMNS);
    // Only blank rows at the bottom are cut; one between filled rows stays as an empty line.
    int rows = frame.rows;
    while (rows > 0 && ShownLength(frame.cells + (rows - 1) * FRAME_COLUMNS, columns) == 0) --rows;
    std::string out;
    for (int row = 0; row < rows; ++row) {
        const ScreenCell* cells = frame.cells + row * FRAME_COLUMNS;
        // Starts unknown in each row because the row before ended with a colour reset.
        int attribute = -1;
        for (int column = 0; column < ShownLength(cells, columns); ++column) {
            if (cells[column].attribute != attribute) {
                attribute = cells[column].attribute;
                out += AttributeSgr(cells[column].attribute, frame.monochrome);
            }
            cp437::AppendCp437Glyph(out, cells[column].character);
        }
        out += "\x1b[0m\r\n";
    }
    return out;
}

}  // namespace platform
