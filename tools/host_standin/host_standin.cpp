// host_standin: plays the host BBS for tests, demos and a sysop's first try.
//
// It keeps a host directory, listens for telnet callers on a TCP port, asks
// each caller's name (or takes it from --name), picks a free node 0..9,
// writes that node's drop file and host configuration, starts the door with
// -N<node> and its COM1 wired to the caller's connection, waits for the
// door's exit level, reads the drop file back and appends the call to
// LASTCALL.DAT, so that the next caller sees this one. Each caller is served
// by a process of its own, so several can call at once; a caller who finds
// all ten nodes in use is told so and the connection is closed (call again).
//
//   host_standin --host DIR --door-dir DIR --door PATH [--port 2323]
//                [--address 127.0.0.1] [--name NAME] [--time-left MINUTES]
//                [--calls N] [--usage] [--console-dir DIR|off] [--probe-ms MS]
//                [--launch existing|door32|doorsys|dorinfo] [--comspec PATH]
//
// --launch chooses how the door is started (docs/hosts.md):
//   existing  (the default) as above: PCEDOOR.DAn and EXPRESS.CFn, -N<node>,
//             the call booked in the host's LASTCALL.DAT afterwards;
//   door32    door32.sys in the node's folder DIR/nodeN (comm type 2, the
//             caller's socket handed down as an inherited descriptor whose
//             number is on line 2), the door started with --drop-file;
//   doorsys   DOOR.SYS (the 52-line form) in the node's folder, the caller
//             on the door's standard input and output, relayed by this
//             program in telnet as a host does for a native stdio door;
//   dorinfo   DORINFO1.DEF in the node's folder, started as for doorsys.
// With a drop file the nodes are numbered 1 to 9, as those hosts number
// them (dorinfo: the door is given its node with -N<node> too, since
// DORINFO1.DEF names none), the host keeps no caller log (the door keeps its own) and the drop
// file is not read back (hosts do not read these formats back). The
// telnet negotiation is done at log-on, by this program, as the host has
// done it before a door starts. A caller whose terminal shows UTF-8 gets
// the door with MORVAK_MACHINE naming the same line the door would take
// from the drop file, with the option utf8 added; every other caller's door
// gets no MORVAK_MACHINE and finds its line in the drop file.
//
// A --door without a "/" (--door vemo_rx) is looked for on the PATH, as a
// shell looks for a program.
// Each node's door gets the sysop's shell (Alt-J): DOS_COMSPEC names the
// command processor --comspec gives, by default the sample COMMAND.COM
// (which runs the sysop's login shell) from the samples folder of this
// program's source tree or installation, and DOS_PATH its folder unless the
// environment sets one. The name is given without a drive letter (the Linux
// root), so every drive stays as the sysop's MORVAK_DRIVES, or its absence,
// has it. Without --comspec a DOS_COMSPEC or COMSPEC in the environment is
// left as it is.
//
// Each node's door gets a console socket, DIR/nodeN.console (DIR is the
// host directory unless --console-dir names another; "off" gives none), for
// the sysop to watch and steer the call with console_attach.
//
// On standard output: one line when listening, then per call, when its door
// starts,
//   node N: watch and steer with: console_attach PATH
// and when it ends
//   node N: NAME, exit level L, M minutes left
// (with a drop file: "node N: NAME, exit level L, LAUNCH launch")
// and with --usage a second line with the door process's peak memory and
// CPU time. The door inherits this program's environment, so a MORVAK_CLOCK
// setting starts every door's clock at the same moment.
//
// At log-on the caller's terminal is probed (see ProbeTerminal): a terminal
// that shows UTF-8 gets the door with the line option utf8, every other one
// (also one that does not answer within --probe-ms, default 1000; 0 skips
// the probe) gets code page 437 byte for byte.
//
// The host directory is its own: a second host_standin given the same
// directory (on another port) refuses to start, exit status 2, since two
// hosts would hand out the same nodes and drop files.
//
// SIGINT, SIGTERM or SIGHUP stop it cleanly: no new callers are taken, every
// running door is asked to end (it writes its files back), each call is
// still booked in LASTCALL.DAT, then the program ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dos/dos_files.h"
#include "tools/host_standin/caller_processes.h"
#include "tools/host_standin/caller_terminal.h"
#include "tools/host_standin/drop_file_launch.h"
#include "tools/host_standin/existing_host_launch.h"
#include "tools/host_standin/host_directory.h"
#include "tools/host_standin/standin_options.h"
#include "tools/host_standin/stop_requests.h"
#include "tools/host_standin/telnet_caller.h"

namespace {

using namespace standin;

constexpr int NAME_WAIT_MS = 120'000;          // a caller who types no name is let go

void ServeCaller(const Options& options, int socket) {
    TelnetCaller caller(socket);
    caller.Send("\r\nVEMO Test BBS - a stand-in host for door tests\r\n");
    const CallerTerminal terminal = ProbeTerminal(caller, options.probeMs);
    std::string name = options.name;
    if (name.empty()) {
        caller.Send("What is your name? ");
        // A UTF-8 character takes up to four bytes before it is decoded.
        const std::size_t limit = terminal == CallerTerminal::Utf8 ? NAME_LENGTH * 4 : NAME_LENGTH;
        if (!caller.ReadLine(name, limit, NAME_WAIT_MS, terminal == CallerTerminal::Utf8)) return;
        name = NameInCodePage(name, terminal);
    }
    caller.SettleNegotiation();
    dos::Handle lock = dos::NO_HANDLE;
    const int claimed = ClaimNode(options, lock);
    if (claimed < 0) {
        caller.Send("\r\nEvery node is busy; call again later.\r\n");
        return;
    }
    // The hosts of text drop files number their nodes from 1.
    const int node = options.launch == Launch::Existing ? claimed : claimed + 1;
    const std::string shownName = terminal == CallerTerminal::Utf8 ? Cp437AsUtf8(name) : name;
    caller.Send("\r\nHello " + shownName + ", you are on node " + std::to_string(node) + ".\r\n");
    if (options.launch == Launch::Existing) ServeOnExistingHost(options, caller, socket, node, name, terminal);
    else ServeWithDropFile(options, caller, socket, node, name, terminal);
    dos::Close(lock);
}

int Listen(const Options& options) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(options.port));
    if (inet_pton(AF_INET, options.address.c_str(), &address.sin_addr) != 1 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 64) != 0) {
        std::perror("host_standin: listen");
        std::exit(1);
    }
    return listener;
}

int BoundPort(int listener) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

void ServeInChild(const Options& options, int listener, int caller, CallerProcesses& callers) {
    const int noDelay = 1;
    setsockopt(caller, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    const pid_t child = fork();
    if (child == 0) {
        close(listener);
        ServeCaller(options, caller);
        shutdown(caller, SHUT_RDWR);
        close(caller);
        _exit(0);
    }
    if (child > 0) callers.Add(child);
    close(caller);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    ClaimHostDirectory(options);
    signal(SIGPIPE, SIG_IGN);
    InstallStopHandlers();
    const int listener = Listen(options);
    std::printf("host_standin: host %s, door %s, telnet to %s port %d\n", options.hostDir.c_str(),
                options.door.c_str(), options.address.c_str(), BoundPort(listener));
    std::fflush(stdout);
    CallerProcesses callers;
    long served = 0;
    while (!stopRequested) {
        callers.Reap(false);
        if (options.calls >= 0 && served >= options.calls) {
            if (callers.Empty()) break;
            callers.Reap(true);
            continue;
        }
        pollfd fd{listener, POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0) continue;
        const int caller = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (caller < 0) continue;
        ++served;
        ServeInChild(options, listener, caller, callers);
    }
    close(listener);
    if (stopRequested) {
        callers.StopAll();
        std::printf("host_standin: stopped\n");
    }
    return 0;
}
