#include "platform/idle.h"

#include "platform/pc/pc_idle.h"

namespace platform {

// The program installs its stop check as the PC's idle check (RunProgram),
// so the yield and every BIOS or driver wait act on a stop the same way.
void YieldTimeSlice() { pc::Idle(); }

}  // namespace platform
