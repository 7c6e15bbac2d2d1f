// The video BIOS (interrupt 10h) of the emulated PC, over the text page of
// text_screen.h and the adapter the machine description names:
//
//   AH=00h  set mode AL: 02h/03h 80x25 colour text (not on an MDA), 07h
//           monochrome text (MDA, EGA, VGA); the page is cleared, the window
//           is the whole screen, 25 rows; the current colour is kept. Bit 7
//           of AL (keep the page) is ignored. Other modes: nothing.
//   AH=01h  cursor shape: CH start line (bit 5 hides), CL end line
//   AH=02h  cursor position DH row, DL column (from 0), page BH 0
//   AH=03h  cursor: DH row, DL column, CH/CL shape
//   AH=0Eh  teletype output of AL
//   AH=0Fh  AL mode, AH 80 columns, BH page 0
//   AX=1112h  the 8x8 font in text mode: 43 rows on an EGA, 50 on a VGA
//           (cleared as after a mode set); AX=1111h/1114h (8x14, 8x16): 25
//           rows. Nothing on a CGA or MDA.
//   AH=12h BL=10h  EGA information: on an EGA or VGA BH 0 colour / 1 mono,
//           BL 03h (256 KB), CH 0, CL 09h; elsewhere the registers stay as
//           they were (so CX preset to FFFFh tells the adapter).
//   AX=1A00h  display combination: on a VGA AL=1Ah, BL 08h colour (07h
//           mono), BH 0; elsewhere unchanged.
// Other functions leave the registers alone, as a BIOS does with what it
// does not know.
#pragma once

#include "platform/pc/pc_bus.h"

namespace pc {

inline constexpr uint8_t VIDEO_INTERRUPT = 0x10;

void VideoServices(Registers& registers);

}  // namespace pc
