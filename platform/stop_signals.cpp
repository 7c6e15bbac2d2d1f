#include "platform/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/idle.h"
#include "platform/program.h"
#include "platform/text_screen.h"

namespace platform {
namespace {

volatile sig_atomic_t stopRequested = 0;
bool ctrlBreakPending = false;
bool programEnding = false;
int wakePipe[2] = {-1, -1};

void OnStopSignal(int) {
    const int saved = errno;
    stopRequested = 1;
    if (wakePipe[1] >= 0) {
        const char byte = 1;
        (void)!write(wakePipe[1], &byte, 1);
    }
    errno = saved;
}

void DrainWakePipe() {
    char buffer[64];
    while (wakePipe[0] >= 0 && read(wakePipe[0], buffer, sizeof buffer) > 0) {
    }
}

}  // namespace

void InstallStopSignals() {
    if (wakePipe[0] < 0 && pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) == 0) RegisterWaitDescriptor(wakePipe[0]);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : {SIGTERM, SIGHUP, SIGINT}) sigaction(signalNumber, &action, nullptr);
}

bool StopRequested() { return stopRequested != 0; }

void CheckStopRequest() {
    if (!stopRequested) return;
    DrainWakePipe();
    if (programEnding) return;
    programEnding = true;
    dos::Halt(STOP_SIGNAL_EXIT_LEVEL);
}

void NoteCtrlBreak() { ctrlBreakPending = true; }

void CheckCtrlBreak() {
    if (!ctrlBreakPending || programEnding) return;
    ctrlBreakPending = false;
    programEnding = true;
    for (const uint8_t byte : {uint8_t{'^'}, uint8_t{'C'}, uint8_t{'\r'}, uint8_t{'\n'}}) pc::WriteChar(byte);
    dos::Halt(CTRL_BREAK_EXIT_LEVEL);
}

void SetProgramEnding(bool ending) {
    programEnding = ending;
    if (!ending) ctrlBreakPending = false;
}

}  // namespace platform
