#include "runtime/runtime_init.h"

#include "comm/port.h"
#include "runtime/output/local_console.h"

// The order matters: the port layer's defaults (the null driver and the exit
// procedure that closes every open port) come before any driver installs its
// operations, and the local console's parser is reset before the first text.
void InitialiseRuntime() {
    InitialisePortLayer();
    ResetAnsiParser();
}
