// The PC keyboard as the BIOS delivers it, fed from the sysop's terminal:
// a character, or 0 followed by the PC scan code for extended keys (function
// keys, the cursor block, Alt/Ctrl/Shift variants). The keyboard flag byte at
// 0040h:0017h reports the Shift state of the key being read.
#pragma once

#include <cstdint>

namespace pc {

bool KeyPressed();              // a key (or the second byte of one) is pending
uint8_t ReadKey();              // waits without using the processor
uint8_t KeyboardFlags();        // bit 0 right Shift, bit 1 left Shift, 2 Ctrl, 3 Alt

// Tests and the host stand-in feed keys directly.
void PushKey(uint8_t character, uint8_t scanCode = 0, uint8_t flags = 0);

}  // namespace pc
