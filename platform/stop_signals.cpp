#include "platform/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "platform/lines/kernel_wait.h"

namespace platform {
namespace {

volatile sig_atomic_t stopRequested = 0;
volatile sig_atomic_t stopSignal = 0;
int wakePipe[2] = {-1, -1};
constexpr int STOP_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT};
// What the process had before the handlers went in (an ignored SIGINT of a
// background job stays ignored after them).
struct sigaction actionsBefore[std::size(STOP_SIGNALS)];
bool installed = false;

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
    for (std::size_t i = 0; i < std::size(STOP_SIGNALS); ++i)
        sigaction(STOP_SIGNALS[i], &action, installed ? nullptr : &actionsBefore[i]);
    installed = true;
}

void RemoveStopSignals() {
    if (installed) {
        for (std::size_t i = 0; i < std::size(STOP_SIGNALS); ++i) sigaction(STOP_SIGNALS[i], &actionsBefore[i], nullptr);
        installed = false;
    }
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

int StopWakeDescriptor() { return wakePipe[0]; }

void DrainStopWakeups() {
    char buffer[64];
    while (wakePipe[0] >= 0 && read(wakePipe[0], buffer, sizeof buffer) > 0) {
    }
}

}  // namespace platform
