#include "runtime/runtime_init.h"

#include "comm/port.h"
#include "comm/timers.h"
#include "comm/utilities.h"
#include "platform/dos/exec.h"
#include "runtime/output/local_console.h"
#include "runtime/supervision/key_input.h"

// The order matters: the port layer's defaults (the null driver and the exit
// procedure that closes every open port) come before any driver installs its
// operations, and the local console's parser is reset before the first text.
// A program the sysop runs writes to the local screen through that parser too.
void InitialiseRuntime() {
    InitialiseUtilities();
    InitialisePortLayer();
    InitialiseTimers();
    ResetAnsiParser();
    dos::SetChildOutputSink(LocalWriteBytes);
    ResetKeyInput();
}
