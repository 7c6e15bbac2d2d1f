#include "tools/host_standin/stop_requests.h"

#include <initializer_list>

namespace standin {

namespace {

void NoteStop(int) {
    stopRequested = 1;
    if (runningDoor > 0) kill(runningDoor, SIGTERM);
}

}  // namespace

volatile sig_atomic_t stopRequested = 0;
volatile pid_t runningDoor = 0;     // in a caller's process: the door it waits for

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = NoteStop;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace standin
