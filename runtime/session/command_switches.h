// Command-line switches: -A -C -D -L -N<digit> -Q -T -? with "/" or "-",
// read in two passes around the host files so that the node number can pick
// the files and the other switches win over what the files say.
#pragma once

#include <cstdint>

#include "base/text.h"

void ParseSwitchesFirstPass();    // -? -D -N -Q; checks every parameter
void ParseSwitchesSecondPass();   // -A -C -L -T
// Shows the error block and ends with level `code`; the one-line report on
// standard error names `parameter` when given.
[[noreturn]] void SwitchErrorExit(uint8_t code, const Text& parameter = {});
