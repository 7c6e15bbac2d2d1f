#include "runtime/runtime_init.h"

#include "runtime/output/local_console.h"

void InitialiseRuntime() {
    ResetAnsiParser();
}
