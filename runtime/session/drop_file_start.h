// Start-up from a text drop file (--drop-file): the file read into the
// session's caller facts, local or remote decided from it, and COM1 wired to
// the caller's connection. A file the door cannot use ends the run before
// anything is sent on the line or booked in the caller log.
#pragma once

#include <cstdint>

// Reads TheDoorOptions' drop file into Session.Caller and sets the session
// variables the host's own drop file would (AnsiMode, LocalMode, the time
// base); on a fault: one line on standard error and on the local screen
// naming the file, the line and the fault, then exit level 4.
void ReadTextDropFileIntoSession();
