// The caller's port for a remote run: opened by start-up with the driver the
// drop file asks for and the line as the host left it, closed at exit without
// dropping DTR.
#pragma once

#include <cstdint>

#include "base/text.h"

void OpenDoorPort();
void CloseDoorPort();

// Local screen only: the message with a bell, "Error code: " and the level;
// then the run ends with that level.
[[noreturn]] void PortErrorExit(uint8_t level, const Text& message);
