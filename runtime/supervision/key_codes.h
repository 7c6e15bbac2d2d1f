// The extended key codes every reader of keys sees: one byte per key, from
// 128 up, whether the key came from the local keyboard (0, then its scan
// code, which the code is 128 above) or from the caller's ANSI cursor
// sequences (ESC [ letter). The door, the More prompt, chat, the file
// prompts and the sysop's hotkeys all compare against these.
#pragma once

#include <cstdint>

inline constexpr uint8_t KEY_ESC = 27;

// Cursor block and Shift-Tab.
inline constexpr uint8_t KEY_SHIFT_TAB = 143;
inline constexpr uint8_t KEY_HOME = 199;
inline constexpr uint8_t KEY_UP = 200;
inline constexpr uint8_t KEY_PAGE_UP = 201;
inline constexpr uint8_t KEY_LEFT = 203;
inline constexpr uint8_t KEY_RIGHT = 205;
inline constexpr uint8_t KEY_END = 207;
inline constexpr uint8_t KEY_DOWN = 208;
inline constexpr uint8_t KEY_PAGE_DOWN = 209;
inline constexpr uint8_t KEY_INSERT = 210;
inline constexpr uint8_t KEY_DELETE = 211;

// Function keys: F1 to F10 are 187 to 196.
inline constexpr uint8_t KEY_F1 = 187;
inline constexpr uint8_t KEY_F10 = 196;

// The Alt letters the sysop's hotkeys use.
inline constexpr uint8_t KEY_ALT_Q = 144;
inline constexpr uint8_t KEY_ALT_T = 148;
inline constexpr uint8_t KEY_ALT_S = 159;
inline constexpr uint8_t KEY_ALT_G = 162;
inline constexpr uint8_t KEY_ALT_H = 163;
inline constexpr uint8_t KEY_ALT_J = 164;
inline constexpr uint8_t KEY_ALT_L = 166;
inline constexpr uint8_t KEY_ALT_Z = 172;
inline constexpr uint8_t KEY_ALT_C = 174;
