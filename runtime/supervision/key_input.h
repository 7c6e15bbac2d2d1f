// Key input for the door: the caller's minutes left and the wait for a key.
#pragma once

#include <cstdint>

// The caller's minutes left from MinutesAtStart and the time of day when the
// drop file was read; seconds are ignored, and only the wrap from hour 23 to
// hour 0 is corrected. May be negative.
int16_t MinutesLeft();

// Waits for one key and returns it. For now the local keyboard only; the
// caller's side and the watches of the call join here.
uint8_t GetKey();
