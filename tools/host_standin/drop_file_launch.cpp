#include "tools/host_standin/drop_file_launch.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "tools/host_standin/door_process.h"
#include "tools/host_standin/door_relay.h"
#include "tools/host_standin/drop_file_texts.h"
#include "tools/host_standin/host_directory.h"

namespace standin {

namespace {

// The node's folder, made when it is missing; empty when it cannot be.
std::string NodeFolder(const Options& options, int node) {
    const std::string folder = HostFile(options, "node" + std::to_string(node));
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return "";
    return folder;
}

// The line the door takes from the drop file, for a UTF-8 caller's
// MORVAK_MACHINE with utf8 added (the door's translation is a setting of
// its line; a host cannot ask for it in a drop file).
std::string Utf8DoorMachine(Launch launch, int handle) {
    const std::string line = launch == Launch::Door32
                                 ? "fd:" + std::to_string(handle) + "," + std::to_string(handle) + ",telnet-negotiated"
                                 : "fd:0,1";
    return "COM1=3F8,4,16550A,line=" + line + ",keep-open,utf8";
}

// door32: the caller's socket stays open across exec under `handle`;
// doorsys and dorinfo: `doorEnd` becomes the door's standard input and
// output. Either way nothing else of this program's reaches the door.
pid_t StartDropFileDoor(const Options& options, const DropFileCall& call, int doorEnd, const std::string& dropPath,
                        CallerTerminal terminal) {
    const pid_t child = fork();
    if (child != 0) return child;
    const int null = open("/dev/null", O_RDWR);
    if (options.launch == Launch::Door32) {
        fcntl(call.handle, F_SETFD, 0);
        dup2(null, 0);
        dup2(null, 1);
    } else {
        dup2(doorEnd, 0);
        dup2(doorEnd, 1);
    }
    PrepareDoorProcess(options, call.node);
    unsetenv("PCEXPRESS");
    if (terminal == CallerTerminal::Utf8) setenv("MORVAK_MACHINE", Utf8DoorMachine(options.launch, call.handle).c_str(), 1);
    else unsetenv("MORVAK_MACHINE");
    // DORINFO1.DEF names no node: the host gives it on the command line.
    const std::string nodeSwitch = "-N" + std::to_string(call.node);
    if (options.launch == Launch::DorInfo)
        execl(options.door.c_str(), options.door.c_str(), "--drop-file", dropPath.c_str(), nodeSwitch.c_str(),
              static_cast<char*>(nullptr));
    else
        execl(options.door.c_str(), options.door.c_str(), "--drop-file", dropPath.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

}  // namespace

// A host of a text drop file: the file in the node's folder, the door
// started as that host starts it; the host keeps no caller log and reads
// nothing back, and the call goes on with the host afterwards.
void ServeWithDropFile(const Options& options, TelnetCaller& caller, int socket, int node, const std::string& name,
                       CallerTerminal terminal) {
    DropFileCall call;
    call.name = name;
    call.node = node;
    call.minutes = options.timeLeft;
    // The door finds the socket under its own number, 3 or above (0 to 2 are
    // the door's standard files).
    call.handle = socket >= 3 ? socket : fcntl(socket, F_DUPFD_CLOEXEC, 3);
    call.nodeDir = NodeFolder(options, node);
    const DropFileKind& kind = DropFileKindOf(options.launch);
    const std::string dropPath = call.nodeDir + "/" + kind.fileName;
    std::string text;
    for (const std::string& line : kind.lines(call)) text += line + "\r\n";
    int pair[2] = {-1, -1};
    const bool relayed = options.launch != Launch::Door32;
    if (call.nodeDir.empty() || call.handle < 0 ||
        !WriteHostFile(dropPath, reinterpret_cast<const uint8_t*>(text.data()), text.size()) ||
        (relayed && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)) {
        caller.Send("\r\nThe host could not write its files for the door; call again later.\r\n");
        std::fprintf(stderr, "host_standin: node %d: could not write %s\n", node, dropPath.c_str());
        return;
    }

    TellHowToWatch(options, node);
    const DoorRun run = RunDoor(
        [&] {
            const pid_t door = StartDropFileDoor(options, call, pair[1], dropPath, terminal);
            if (relayed) close(pair[1]);
            return door;
        },
        [&] {
            if (relayed) RelayCallToDoor(caller, pair[0]);
        });
    if (relayed) close(pair[0]);
    if (call.handle != socket) close(call.handle);

    std::printf("node %d: %s, exit level %d, %s launch\n", node, Cp437AsUtf8(name).c_str(), run.level,
                NameOf(options.launch));
    ReportUsage(options, node, run);
    caller.Send("\r\nBack at the host: the door ended with exit level " + std::to_string(run.level) + ".\r\n");
}

}  // namespace standin
