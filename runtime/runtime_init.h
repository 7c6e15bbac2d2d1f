// Brings the runtime's modules to their start state, in the fixed order the
// door relies on, before any door code runs.
#pragma once

void InitialiseRuntime();
