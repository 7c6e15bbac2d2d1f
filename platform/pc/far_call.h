// Far entry points of the emulated PC's software drivers: code that programs
// reach with a far CALL to a segment:offset they were handed (the XMS
// driver's entry, which interrupt 2Fh AX=4310h gives out), rather than with
// an interrupt. A driver registers its service at its address; FarCall is
// the CALL FAR instruction, with the registers in and out.
#pragma once

#include <cstdint>

#include "platform/pc/pc_bus.h"

namespace pc {

using FarEntry = void (*)(Registers&);

// Puts `entry` at segment:offset (nullptr takes it away). Addresses are
// compared as written, segment and offset, not as linear addresses.
void RegisterFarEntry(uint16_t segment, uint16_t offset, FarEntry entry);

// Calls the entry at segment:offset. False, with the registers unchanged,
// when nothing is there (on a real PC the call would run whatever bytes lie
// at the address; here nothing runs).
bool FarCall(uint16_t segment, uint16_t offset, Registers& registers);

}  // namespace pc
