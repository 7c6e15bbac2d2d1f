#include "tools/host_standin/existing_host_launch.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "tools/host_standin/door_process.h"
#include "tools/host_standin/existing_host_files.h"
#include "tools/host_standin/host_directory.h"

namespace standin {

namespace {

// COM1 wired to the caller's socket, in telnet, translated for a UTF-8
// terminal.
std::string DoorMachine(CallerTerminal terminal) {
    std::string line = "fd:3,3,telnet-negotiated";
    if (terminal == CallerTerminal::Utf8) line += ",utf8";
    return "COM1=3F8,4,16550A,line=" + line;
}

pid_t StartDoor(const Options& options, int socket, int node, CallerTerminal terminal) {
    const pid_t child = fork();
    if (child != 0) return child;
    if (socket != 3) {
        dup2(socket, 3);   // the copy does not close on exec
        close(socket);
    } else {
        fcntl(3, F_SETFD, 0);
    }
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    PrepareDoorProcess(options, node);
    setenv("PCEXPRESS", options.hostDir.c_str(), 1);
    setenv("MORVAK_MACHINE", DoorMachine(terminal).c_str(), 1);
    const std::string nodeSwitch = "-N" + std::to_string(node);
    execl(options.door.c_str(), options.door.c_str(), nodeSwitch.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}


void ReportCall(const Options& options, int node, const std::string& name, const DoorRun& run,
                const SessionRecord& drop) {
    std::printf("node %d: %s, exit level %d, %u minutes left\n", node, Cp437AsUtf8(name).c_str(), run.level,
                drop.TimeLeft());
    ReportUsage(options, node, run);
}

}  // namespace

// The existing host: its drop file and configuration for the node, the door
// started with -N<node>, the drop file read back and the call booked.
void ServeOnExistingHost(const Options& options, TelnetCaller& caller, int socket, int node, const std::string& name,
                         CallerTerminal terminal) {
    SessionRecord drop = MakeDropFile(options, name, node);
    const HostConfig config = MakeHostConfig(options);
    const std::string dropName = HostFile(options, "PCEDOOR.DA" + std::to_string(node));
    const std::string configName = HostFile(options, "EXPRESS.CF" + std::to_string(node));
    if (!WriteHostFile(dropName, drop.bytes.data(), drop.bytes.size()) ||
        !WriteHostFile(configName, config.bytes.data(), config.bytes.size())) {
        caller.Send("\r\nThe host could not write its files for the door; call again later.\r\n");
        std::fprintf(stderr, "host_standin: node %d: could not write the drop file or configuration\n", node);
        return;
    }

    TellHowToWatch(options, node);
    const DoorRun run = RunDoor([&] { return StartDoor(options, socket, node, terminal); }, [] {});

    ReadHostFile(dropName, drop.bytes.data(), drop.bytes.size());
    AppendCall(options, drop, node);
    ReportCall(options, node, name, run, drop);
    caller.Send("\r\nBack at the host: the door ended with exit level " + std::to_string(run.level) + ".\r\n");
}

}  // namespace standin
