// Start-up and shutdown of a door run: StartDoor turns a bare program start
// into a session (screen state saved, switches, drop file and host
// configuration read, local or remote decided); every run ends through
// EndDoor, after which RuntimeExitProc writes the host's files back, reports
// a run-time error when one ended the program, and restores the local screen.
#pragma once

#include <cstdint>

#include "base/text.h"

void StartDoor();
[[noreturn]] void EndDoor(uint8_t level);
// Unless LocalMode, hangs the caller up through the modem object (DTR
// dropped for a moment, then raised); then EndDoor(0).
[[noreturn]] void HangUpAndEnd();

// Writes the drop file and host configuration back over their first records,
// in place, when they were read (used by the exit procedure).
void WriteBackHostFiles();

// Gives HostColours 1..4 and the two chat colours their defaults.
void SetDefaultHostColours();

// The runtime's exit procedure; installed by StartDoor.
void RuntimeExitProc();
