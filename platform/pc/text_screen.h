// The PC text screen: an emulated text page of cells (character and colour
// attribute), 80 columns by 25, 43 or 50 rows, with a text window, the current
// colour, the cursor and its shape, and the BIOS video mode byte. This is the
// screen-driver service the local console builds on; everything is 1-based.
//
// The page is shown on the sysop's terminal when standard output is one
// (CP437 glyphs as Unicode, 16 colours, bright and blink; only changed cells
// are redrawn, at a bounded rate, from Present()), nowhere otherwise. The
// terminal's state is restored at every ending.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/terminal/screen_cells.h"

namespace pc {

inline constexpr int SCREEN_COLUMNS = platform::FRAME_COLUMNS;
inline constexpr int MAX_SCREEN_ROWS = platform::MAX_FRAME_ROWS;

using Cell = platform::ScreenCell;

// Video memory of text page 0: SCREEN_COLUMNS * ScreenRows() cells, row-major.
// Direct writes here are shown like any other change.
Cell* VideoMemory();
int ScreenRows();                       // 25, 43 or 50

// The display adapter (the machine description's video=): which text modes
// and row counts exist. An MDA has only the monochrome mode 7, a CGA only the
// colour mode 3; an EGA or VGA has both and the 8-pixel font (43 or 50 rows).
enum class VideoAdapter { Mda, Cga, Ega, Vga };
// Puts the adapter in; the page goes to the adapter's power-on mode when it
// cannot show the mode it is in. VGA until the machine says otherwise.
void SetVideoAdapter(VideoAdapter adapter);
VideoAdapter Adapter();

// BIOS video mode byte (0040h:0049h): 3 colour text, 7 monochrome text.
uint8_t VideoMode();
void SetVideoMode(uint8_t mode);        // clears the screen, 25 rows, whole-screen window
// 25, or the 8-pixel font's rows (43 on an EGA, 50 on a VGA, in the colour
// mode; either on a machine given no adapter). Clears like a mode set.
void SetScreenRows(int rows);
bool IsEgaOrVga();

// Teletype output in the window with the current colour.
// CR: column 1; LF: next row (scrolling the window at its bottom, the new row
// blanks in the current colour); BS: one left unless at the left edge; BEL:
// the speaker's beep; other bytes: a glyph, cursor advances, wrapping to the
// next row past the window's right edge.
void WriteChar(uint8_t character);
void ClearWindow();                     // blanks in current colour, cursor to 1,1
void ClearToEndOfLine();                // from the cursor to the window's right edge

// Window-relative cursor; a position outside the window is ignored.
void GotoXY(int column, int row);
int WhereX();
int WhereY();

// Window rectangle in absolute screen coordinates.
void SetWindow(int left, int top, int right, int bottom);
int WindowLeft();
int WindowTop();
int WindowRight();
int WindowBottom();                     // the window's last screen row

uint8_t TextAttr();
void SetTextAttr(uint8_t attribute);

// BIOS video services: absolute hardware cursor (02h) and its shape (01h);
// a start line with bit 5 set (20h) hides the cursor.
// There is one cursor, as on the PC: the teletype output writes where
// SetCursorPosition put it, also outside the window (the status bar does
// so); wrapping and scrolling still keep to the window. A position off the
// screen is ignored.
void SetCursorPosition(int column, int row);
void SetCursorShape(uint8_t startLine, uint8_t endLine);
uint16_t CursorShape();                 // start line << 8 | end line
int CursorScreenColumn();               // the cursor's absolute position (03h)
int CursorScreenRow();
bool CursorVisible();

// -D: output through the BIOS path instead of direct video writes.
void SetDirectVideo(bool direct);

// Shows what changed since the last call on the sysop's terminal (rate
// limited; a no-op without a terminal). Called at the platform's yield points.
void Present();
// Shows everything now, whatever the rate limit (before the program ends).
void PresentNow();

// Every cell as text, one screen row per line, each cell as its Unicode glyph;
// and the attributes, one row per line, two hex digits per cell.
std::string DumpCharacters();
std::string DumpAttributes();

// The cells of an absolute rectangle (cut to the screen), row by row; and of
// the whole page.
std::vector<Cell> ReadCells(int left, int top, int right, int bottom);
std::vector<Cell> PageCells();

// Writes DumpCharacters() then DumpAttributes() to the file at `path`;
// false when it cannot be written. ShutdownScreen does this on its own when
// the setting MORVAK_SCREEN_DUMP names a file.
bool WriteScreenDump(const std::string& path);

// Back to the power-on state: mode 3, 25 rows, blank, colour 07h.
void ResetScreen();

// Shows the last state and gives the sysop's terminal back as it was found.
// Called by the program's ending (normal, run-time error or signal); safe to
// call more than once.
void ShutdownScreen();

}  // namespace pc
