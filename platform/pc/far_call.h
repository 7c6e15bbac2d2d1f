// Far calls into resident code of the emulated PC: a driver that hands out an
// entry point (segment:offset, as the XMS driver does through interrupt 2Fh,
// AX=4310h) registers a service there, and programs call it with a register
// block as they would with a CALL FAR.
#pragma once

#include <cstdint>

#include "platform/pc/pc_bus.h"

namespace pc {

using FarEntry = void (*)(Registers&);

// Serves calls to segment:offset from now on (nullptr: nobody serves it).
void RegisterFarEntry(uint16_t segment, uint16_t offset, FarEntry entry);
// Calls the code at segment:offset; false, with the registers unchanged,
// when nobody serves it.
bool FarCall(uint16_t segment, uint16_t offset, Registers& registers);

}  // namespace pc
