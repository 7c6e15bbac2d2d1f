// Brings the runtime's modules to their start state, in the fixed order the
// door relies on, before any door code runs; and the one place where the
// runtime's state is reset and its hooks into the layers below are put in
// and taken out, so nothing one run (or one test) leaves behind reaches the
// next.
#pragma once

// Resets the runtime's state and hooks (below), then initialises the
// modules in order and installs the runtime's hooks.
void InitialiseRuntime();

// Every piece of the runtime's own state back to its start value: the
// session (records, variables, the conference record), the output road's
// switches, the local console's interpreter, key input and its watches, the
// status bar and screen rows, the shell's remembered settings and
// environment copy, the COM address tables. The door's long options are not
// among them: the program sets them before the run starts.
void ResetRuntime();

// The hooks the runtime plugs into the layers below it: the session a
// download reads, where a sysop's program writes the local screen, and the
// caller's time left that ends such a program.
void InstallRuntimeHooks();
// Those three taken out, and the hooks tests put in (the beep, the sysop's
// tones, the sysop key handler, the tick source) back to their defaults.
void RemoveRuntimeHooks();
