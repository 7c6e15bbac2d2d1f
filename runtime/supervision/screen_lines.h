// The sysop's switch of the local screen between 25 rows and the tall text
// mode (43 rows on an EGA, 50 on a VGA, the 8-pixel font), asked of the video
// BIOS as a PC program does: function 12h with BL = 10h tells an EGA or VGA
// (it changes CX), function 00h sets the text mode, function 11h loads the
// 8x8 font. The text colour in use is kept across the mode change.
#pragma once

// The tall mode is on (set by ToggleScreenLines only).
extern bool TallScreenOn;

void ResetScreenLines();
// Tall mode on when an EGA/VGA is there and it is off; else back to the
// 80-column text mode (monochrome on a monochrome screen). Then the window
// fits the status bar, whose page is drawn again when it is shown.
void ToggleScreenLines();
