// The door's top level: start-up order, the check of its three files, the
// order of its steps, and its own missing-file screen.
#pragma once

#include "base/text.h"

// The program's main block.
void RunDoor();

// Reports a missing door file or caller log on the local screen and ends the
// run with exit level 1.
[[noreturn]] void FileNotFoundExit(const Text& name);
