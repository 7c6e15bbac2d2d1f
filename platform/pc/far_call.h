// Far calls into resident code of the emulated PC: a driver that hands out an
// entry point (segment:offset, as the XMS driver does through interrupt 2Fh,
// AX=4310h) registers a service there, and programs call it with a register
// block as they would with a CALL FAR.
#pragma once

#include <cstdint>

#include "platform/pc_bus.h"

namespace pc {

using FarEntryService = void (*)(Registers&);

// Serves calls to segment:offset from now on (nullptr: nobody serves it).
void RegisterFarEntry(uint16_t segment, uint16_t offset, FarEntryService service);
// Calls the code at segment:offset. A call nobody serves leaves the
// registers unchanged.
void FarCall(uint16_t segment, uint16_t offset, Registers& registers);

}  // namespace pc
