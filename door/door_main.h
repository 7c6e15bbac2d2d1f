// The door's top level: start-up order, the check of its three files, the
// order of its steps, and its own missing-file screen.
#pragma once

#include "base/text.h"

// The program's main block: the runtime's modules initialised, then the
// session.
void RunDoor();
// The session alone: start-up, the door's steps, the key, the end.
void RunDoorSession();

// Reports a missing door file or caller log on the local screen and ends the
// run with exit level 1.
[[noreturn]] void FileNotFoundExit(const Text& name);
