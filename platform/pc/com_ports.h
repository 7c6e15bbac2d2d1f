// How many serial ports the PC's DOS numbers: COM1 to COM8 (ComIndex 0 to
// 7). The emulated machine, the resident FOSSIL driver and the door's own
// drivers all count the same ports.
#pragma once

namespace pc {

inline constexpr int COM_PORT_COUNT = 8;

}  // namespace pc
