// The environment copy the runtime hands its children: made from the
// program's DOS environment on the first change, then changed with PutEnv.
// Until it exists every lookup goes to the program's environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/text.h"

// Sets, replaces or (with an empty value) removes NAME in the environment
// copy the runtime hands its children; `assignment` is NAME=value. The name
// is taken in upper case; an assignment without "=" does nothing.
void PutEnv(const Text& assignment);

// The value of NAME (letter case ignored), empty when it is not set.
Text GetEnvVar(const Text& name);

bool EnvironmentCopyExists();

// The environment block of a child: every entry of the copy followed by a
// zero byte, then one more zero byte. Empty when there is no copy.
std::vector<uint8_t> EnvironmentBlock();

// The largest environment block DOS takes (32 KB); a larger one is the
// "no memory for the child's environment" case.
inline constexpr std::size_t ENVIRONMENT_BLOCK_LIMIT = 32768;

// Forgets the copy (program start; tests).
void ResetEnvironmentCopy();
