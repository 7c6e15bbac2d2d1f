// The bottom of the output road: single bytes to the caller's port, the ANSI
// colour sequences built from PC colour attributes, and the fixed terminal
// operations (colour, cursor save and restore, cursor placement, new line,
// clear screen, discarding typed-ahead keys). Apart from SendByte and the
// port half of ClearScreen every operation prints through Print, so the
// carrier check, the local-mode rule and the local screen apply to it.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/text.h"

// The ANSI colour digit of PC colours 0..7 (black, blue, green, cyan, red,
// magenta, brown, light grey).
inline constexpr std::string_view ANSI_COLOUR_DIGITS = "04261537";
inline constexpr std::string_view CLEAR_SCREEN_SEQUENCE = "\x1b[2J";

// Waits, yielding, until the port takes one more byte, then hands it over.
// Looks at neither LocalMode nor carrier; does nothing when no port is open.
// While it waits the call's watches run (WatchStalledOutput, key_input.h),
// so a wait for room can end the program.
void SendByte(uint8_t byte);
// Gives the processor away once; every polling wait calls it on each pass.
void GiveUpTimeSlice();

// ESC "[" + "5;" (blink, attribute 128 and up) or "0;" (reset) + "1;" for a
// bright colour + "3" + the colour digit; the caller adds the final "m".
// Attributes 0..15 and 128..143 are meaningful.
Text AnsiForeground(uint8_t attribute);
// ";4" + digit when continuing a sequence, else ESC "[4" + digit; colour 0..7.
Text AnsiBackground(uint8_t colour, bool continued);

void SetColour(uint8_t foreground, uint8_t background);  // only with AnsiMode
void SaveCursor();
void RestoreCursor();
void GotoXY(uint8_t column, uint8_t row);                // ESC [row;columnH
void NewLine();
void ClearScreen();
void PurgeTypeAhead();
