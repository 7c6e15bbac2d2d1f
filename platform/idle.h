// The program's idle point: what every polling wait above the platform calls
// when it has nothing to do, so a node gives the processor back instead of
// spinning. It acts on a pending stop request (ending the program through its
// exit procedures), then lets the emulated PC wait for the next event
// (pc::WaitForEvent: interrupts, the screen, the kernel wait on every line
// and terminal until something happens or the next BIOS tick).
#pragma once

namespace platform {

void YieldTimeSlice();

}  // namespace platform
