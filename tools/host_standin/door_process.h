// A door's process, however it is launched: what its environment gets (its
// directory, no sysop's terminal, the node's console socket, the sysop's
// shell), the wait for its exit level with the stop request passed on, and
// the lines on standard output that tell the sysop where to watch a node
// and what its door used.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

#include "tools/host_standin/monotonic_clock.h"
#include "tools/host_standin/standin_options.h"
#include "tools/host_standin/stop_requests.h"

namespace standin {

struct DoorRun {
    int level = 0;
    rusage usage{};
    long long wallMs = 0;
};

// The node's console socket; empty without one.
std::string ConsolePath(const Options& options, int node);

// What every door process gets, however it is started: the door's
// directory, no sysop's terminal, the node's console socket, the sysop's
// shell. It runs in the door's process, before the exec.
void PrepareDoorProcess(const Options& options, int node);

// Starts the door with `start` (giving its process id), runs `meanwhile`
// while it runs (it returns when the door's end of the call closes, or at
// once), and waits for the door's exit level.
template <typename Start, typename Meanwhile>
DoorRun RunDoor(Start start, Meanwhile meanwhile) {
    DoorRun run;
    const long long started = MonotonicMs();
    const pid_t child = start();
    if (child < 0) {
        run.level = 127;
        return run;
    }
    runningDoor = child;
    if (stopRequested) kill(child, SIGTERM);   // a stop that came before the door existed
    meanwhile();
    int status = 0;
    while (wait4(child, &status, 0, &run.usage) < 0 && errno == EINTR) {
    }
    runningDoor = 0;
    run.wallMs = MonotonicMs() - started;
    run.level = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// With --usage: the door's peak memory and CPU time.
void ReportUsage(const Options& options, int node, const DoorRun& run);

// The line that names the node's console socket, when it has one.
void TellHowToWatch(const Options& options, int node);

}  // namespace standin
