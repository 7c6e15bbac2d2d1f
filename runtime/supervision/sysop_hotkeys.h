// The sysop's hotkeys at the local keyboard: every local key the wait for a
// key reads is offered here first, and a key taken here never reaches the
// door. Keys from the caller are never offered.
#pragma once

#include <cstdint>

// Returns true when it took the key (which it may change). No hotkey acts yet.
bool HandleSysopKey(uint8_t& key);
