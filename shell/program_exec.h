// Running programs for the sysop: the environment copy children are given,
// and the interactive command processor with the door swapped out.
#pragma once

#include "base/text.h"

// Sets, replaces or (with an empty value) removes NAME in the environment
// copy the runtime hands its children; `assignment` is NAME=value.
void PutEnv(const Text& assignment);

// Runs the interactive command processor for the sysop with the port released
// and the door swapped out, then takes the port back. Failures are not passed on.
void ShellOut();
