// The sysop's hotkeys at the local keyboard: every local key the wait for a
// key reads is offered here first, and a key taken here never reaches the
// door. Keys from the caller are never offered, so a caller's byte that
// equals a hotkey code stays the caller's key.
//
// F1..F9 show a status page, F10 removes the bar. With Shift held: Insert
// toggles VIP, Delete toggles kill-user, Home rings the caller's bell, End
// switches 25/43/50 rows, PgUp/PgDn move the security level by 5 (0..255),
// Up/Down one minute and Right/Left five (0..999); without Shift these
// reach the door. Alt: C chat, Q quit to the board (level 1), H hang up,
// G garbage, T type a file, S clear the screen, J DOS shell, Z send a file,
// L lockout.
//
// The level and minute keys never move a value against their direction:
// a value beyond the range (a level of 1000 or 1200 minutes from the drop
// file) is left as it is by a raise and brought into the range by a
// lowering, and a lowering never lifts a negative allowance to 0.
#pragma once

#include <cstdint>

#include "runtime/supervision/key_codes.h"

inline constexpr uint16_t HIGHEST_HOTKEY_LEVEL = 255;
inline constexpr int16_t MOST_MINUTES = 999;
inline constexpr int LEVEL_STEP = 5;

inline constexpr const char* QUIT_DOOR_MESSAGE = "The Sysop is throwing you uut of the door!";
inline constexpr const char* QUIT_DOOR_RETURN = "Standby as control returns to ";
inline constexpr const char* SHELL_LEAVING = "SysOp has left the building...";
inline constexpr const char* SHELL_PROMPT =
    "PROMPT=Type \"EXIT\" to return to MORVAK Version 2.66$_$p$g";
inline constexpr const char* SHELL_BACK = "Thnx for waiting.";
inline constexpr const char* LOCKOUT_FILE = "LOCKOUT";

// Returns true when it took the key. Alt-Q, Alt-H and Alt-L end the door.
bool HandleSysopKey(uint8_t& key);

// The garbage of Alt-G: 8..22 characters, each 33..254, from a generator
// seeded once from the time of day. Tests seed it themselves.
void SeedGarbage(uint32_t seed);
