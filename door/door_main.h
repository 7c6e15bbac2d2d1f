// The door's top level: start-up order, the check of its three files and
// the order of its steps.
#pragma once

// The program's main block: the runtime's modules initialised, then the
// session.
void RunDoor();
// The session alone: start-up, the door's steps, the key, the end.
void RunDoorSession();
