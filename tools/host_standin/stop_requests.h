// How the stand-in learns it is to stop: SIGINT, SIGTERM and SIGHUP set a
// flag the loops look at, and in a caller's process also ask the door it
// waits for to end, so that the door writes its files back first.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace standin {

extern volatile sig_atomic_t stopRequested;
extern volatile pid_t runningDoor;     // in a caller's process: the door it waits for

void InstallStopHandlers();

}  // namespace standin
