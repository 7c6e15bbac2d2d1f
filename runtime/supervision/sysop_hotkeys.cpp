#include "runtime/supervision/sysop_hotkeys.h"

// Until the hotkeys are built every key goes on to the door unchanged.
bool HandleSysopKey(uint8_t&) { return false; }
