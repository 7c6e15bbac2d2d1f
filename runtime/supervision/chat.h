// Line chat between the sysop and the caller (Alt-C): every key from either
// side is echoed to both screens through Print, the sysop's keys in the
// host's sysop chat colour and the caller's in the caller chat colour, until
// Esc from either side. The host's CHATSTART and CHATEND display files frame
// it. Keys come from GetKey, so the watches of the call and the sysop's
// other hotkeys stay live (Alt-C again opens a chat inside the chat).
//
// Backspace is echoed as cursor left, a blank and the Backspace itself, so
// it erases the character before it on both screens; Enter as a line end
// and the CR. The Esc that ends the chat is not echoed: an ESC sent alone
// would leave both terminals waiting for the rest of a sequence and turn
// the start of CHATEND (or whatever follows) into text.
#pragma once

inline constexpr const char* CHAT_START_FILE = "CHATSTART";
inline constexpr const char* CHAT_END_FILE = "CHATEND";

void RunChat();
