// The sysop's status bar: two rows at the top of the local screen with one of
// the pages of status_pages, shown by F1..F9 and removed by F10. It exists on
// the local screen only; nothing of it is sent to the caller. While it is
// shown the text window is rows 3 to the last, so the door's output scrolls
// underneath without touching it; showing and removing it keeps the door's
// cursor on its screen row. The file prompts borrow its rows.
//
// A page is drawn only when asked for; afterwards the hotkeys rewrite single
// items in place (level, minutes, the VIP and kill-user markers), and only
// while the page that shows them is the one on the bar.
//
// Bar lines are written cell by cell into their own row and cut at the
// screen's width: a long field or a control character in a record text can
// neither wrap nor scroll into the door's window.
#pragma once

#include <cstdint>

#include "base/text.h"

inline constexpr uint8_t BAR_MARKER = 4;                  // the small diamond
inline constexpr uint8_t VIP_MARKER_COLOUR = 138;         // blinking light green
inline constexpr uint8_t FLAG_MARKER_COLOUR = 140;        // blinking light red
inline constexpr uint8_t REMOVE_STATUS_BAR = 10;          // the page number of F10
inline constexpr int STATUS_BAR_ROWS = 2;

// Rows 1 and 2 hold the bar; the window starts at row 3.
extern bool StatusBarShown;
// The page drawn last (1..9); 0 until one is. Removing the bar keeps it.
extern uint8_t StatusPage;
// Colour state of the bar line writer; carries from one line to the next.
extern bool BarHighlightOn;

// Hidden, no page drawn (program start; tests).
void ResetStatusBar();

// 1..9 draws that page (showing the bar); 10 removes the bar; others nothing.
void ShowStatusPage(uint8_t page);
void DrawStatusBar(const Text& line1, const Text& line2);
void RemoveStatusBar();
// One bar line at the cursor, "^" switching colours, the rest of the row
// cleared in the colour the line ends in.
void WriteBarLine(const Text& text);
// A short text at column 1..80 of row 1 or 2 (else nothing); colours above
// 15 blink in their low four bits; adapted for a monochrome screen.
void WriteBarMarker(uint8_t colour, uint8_t background, int column, int row, const Text& text);

// The in-place updates of the hotkeys; each acts only while its page is on
// the bar.
void ShowLevelChange();        // page 2
void ShowMinutesChange();      // page 2
void ShowVipChange();          // page 1
void ShowKillUserChange();     // page 2

// After a change of the screen's rows: the window under the bar and the
// page drawn again when the bar is shown, else the whole screen.
void FitWindowToStatusBar();
