// The run-time error report: shown on both screens by the exit procedure when
// an unexpected failure (an I/O error in an open file, memory exhausted, ...)
// ended the program, so caller and sysop learn which program failed and why.
#pragma once

#include <cstdint>

#include "base/text.h"

// "DOS ERROR", "I/O ERROR", ... for a run-time error code.
Text ErrorClassText(uint8_t code);
// The error's own text, "Unkown." for a code without one.
Text ErrorText(uint8_t code);
// PrintLine of "  " + class + ": " + text.
void PrintErrorText(uint8_t code);
// The whole report for the pending run-time error; then the exit level
// becomes 0 and the error is cleared.
void ShowRunTimeError();
