#include "platform/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "platform/lines/kernel_wait.h"

namespace platform {
namespace {

volatile sig_atomic_t stopRequested = 0;
volatile sig_atomic_t stopSignal = 0;
int wakePipe[2] = {-1, -1};

void OnStopSignal(int signalNumber) {
    const int saved = errno;
    stopSignal = signalNumber;
    stopRequested = 1;
    if (wakePipe[1] >= 0) {
        const char byte = 1;
        (void)!write(wakePipe[1], &byte, 1);
    }
    errno = saved;
}

}  // namespace

void InstallStopSignals() {
    if (wakePipe[0] < 0 && pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) == 0) RegisterWaitDescriptor(wakePipe[0]);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : {SIGTERM, SIGHUP, SIGINT}) sigaction(signalNumber, &action, nullptr);
}

void RemoveStopSignals() {
    for (const int signalNumber : {SIGTERM, SIGHUP, SIGINT}) signal(signalNumber, SIG_DFL);
    stopRequested = 0;
    stopSignal = 0;
    DrainStopWakeups();
}

bool StopRequested() { return stopRequested != 0; }

const char* StopSignalName() {
    switch (stopSignal) {
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case SIGINT: return "SIGINT";
        default: return "";
    }
}

void DrainStopWakeups() {
    char buffer[64];
    while (wakePipe[0] >= 0 && read(wakePipe[0], buffer, sizeof buffer) > 0) {
    }
}

}  // namespace platform
