// The program's idle point: what every polling wait calls when it has
// nothing to do, so the door gives the processor back instead of spinning.
#pragma once

namespace platform {

// Shows what changed on the local screen and sleeps briefly in the kernel
// (about a millisecond), then returns.
void YieldTimeSlice();

}  // namespace platform
