// The relay of a standard-I/O launch: the door reads and writes plain bytes
// on its standard input and output, the caller is spoken to in telnet, and
// this carries the call between the two until the door's end closes.
// Neither side waits for the other: what one cannot take yet is held (up to
// a limit, then that side is not read). A caller who hangs up ends the
// door's input, so the door sees its carrier go.
#pragma once

#include "tools/host_standin/telnet_caller.h"

namespace standin {

// Carries the call between `caller` and the door on the other end of `door`,
// starting with what the caller typed that the host has not read.
void RelayCallToDoor(TelnetCaller& caller, int door);

}  // namespace standin
