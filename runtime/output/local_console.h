// The local console: everything the caller is sent is also written to the
// PC's own text screen, through an ANSI interpreter of the console's own so
// that colour, cursor and erase sequences act locally as at the caller's
// terminal. The interpreter is one global five-state machine (text, after
// ESC, after ESC "[", just after ";", inside a number) that returns to text
// after every command and every abort; its rendition flags and the position
// saved by ESC [s persist for the run. It works relative to the current text
// window and never writes outside it.
//
// Its known differences from a full terminal are kept on purpose, since
// local screens must look the way sysops expect: an empty parameter counts
// as 1 (ESC [m sets bright, ESC [K erases the whole row, ESC [J clears the
// window), a line feed scrolls in a black row whatever the background, and a
// malformed sequence is shown as text without its ESC (its first ten
// characters after the ESC).
//
// The module also owns the local screen services built on the platform's
// text page: the cursor save slot, the screen save buffer, the absolute
// hardware cursor and its shape, the local colour, and the Shift keys.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text.h"

inline constexpr int EMULATOR_COLUMNS = 80;   // the screen size the erase commands use
inline constexpr int EMULATOR_ROWS = 25;

void LocalWrite(const Text& text);
void LocalWriteChar(uint8_t character);
// Bytes through the interpreter one by one: the form of the platform's child
// output sink (dos::SetChildOutputSink), so a program the sysop runs from
// the shell shows on the local screen as the caller's output does.
void LocalWriteBytes(const uint8_t* bytes, std::size_t count);
// Back to the text state with no sequence pending.
void ResetAnsiParser();
// The interpreter as at program start: also clears the rendition flags and
// the position saved by ESC [s.
void ResetLocalConsole();
// 0 text, 1 after ESC, 2 after ESC "[", 3 just after ";", 4 inside a number.
int AnsiParserState();

// 400 Hz for 150 ms, 300 Hz for 100 ms, then silence.
void LocalBeep();
// What LocalBeep plays; tests put a counter here. nullptr: the tune above.
using BeepProcedure = void (*)();
void SetBeepProcedure(BeepProcedure procedure);

// One slot: cursor column, row (window-relative) and the current colour.
void SaveLocalCursor();
void RestoreLocalCursor();
// Moves the row in the save slot by `rows` (the status bar keeps the cursor
// on its screen row when it moves the window's top).
void MoveSavedCursorRow(int rows);
// The hardware cursor at an absolute screen position, ignoring the window.
void BiosSetCursor(int column, int row);
void HideCursor();
void ShowCursor();    // underline cursor
// The first 80 x 25 cells and the cursor slot; one buffer.
void SaveLocalScreen();
void RestoreLocalScreen();
bool ShiftHeld();

// The local colour and window helpers, bypassing the interpreter.
uint8_t LocalColour();
void SetLocalColour(uint8_t attribute);
void SetLocalForeground(uint8_t colour);   // 0..15, 16 and up adds blink
void SetLocalBackground(uint8_t colour);   // 0..7
void ClearLocalWindow();                   // blanks in the local colour, cursor to 1,1
void ClearLocalToEndOfLine();
void LocalGotoXY(int column, int row);     // window-relative; outside: ignored
int LocalWhereX();
int LocalWhereY();
