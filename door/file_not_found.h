// The door's own ending for a missing file: its three files at start-up and
// the caller log later. Every part of the door that finds a file missing ends
// the run here.
#pragma once

#include "base/text.h"

// Reports the missing file on the local screen and ends the run with exit
// level 1.
[[noreturn]] void FileNotFoundExit(const Text& name);
