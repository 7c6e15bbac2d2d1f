// Print and PrintLine: the one road by which texts reach the caller and the
// sysop. Each call checks carrier, expands the text's colour codes and
// @-macros, sends the result byte by byte to the port (unless LocalMode) and
// shows the same bytes on the local screen through its ANSI interpreter.
// The caller's text is never changed; results are cut at 255 characters.
#pragma once

#include "base/text.h"

// Expansion switches, all on at start.
extern bool PipeCodesOn;
extern bool MacrosOn;
extern bool AtCodesOn;
// All three on again.
void ResetPrintSwitches();

inline constexpr const char* NO_CARRIER_MESSAGE = "No carrier..., Exiting with error level 99.";

// On lost carrier (CarrierCheck on and an open port without DCD) these end
// the program with level 99 after the local message, sending nothing.
void Print(const Text& text);
void PrintLine(const Text& text);  // Print + CR LF, as much of it as fits
