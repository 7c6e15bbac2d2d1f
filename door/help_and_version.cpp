#include "door/help_and_version.h"

#include <cstdio>
#include <string_view>

namespace {

constexpr const char* USAGE_TEXT =
    R"(Usage: vemo_rx [-A] [-C] [-D] [-L] [-N<digit>] [-Q] [-T] [-?]
       vemo_rx --drop-file PATH [--drop-format door32|doorsys|dorinfo]
               [--caller-log PATH] [--socket telnet|raw] [switches]
       vemo_rx --help | --version

A BBS door: shows the last ten callers of the host BBS over the ANSI template
VEMO_RX.ANS, then waits for one key. Start it in the door's directory (which
holds VEMO_RX.CFG, VEMO_RX.DAT and VEMO_RX.ANS) with PCEXPRESS naming the
host directory (drop file PCEDOOR.DA<n>, EXPRESS.CF<n>, LASTCALL.DAT), or
with --drop-file naming the drop file a host wrote for this call.

Switches ("/" or "-", either case):
  -A         no ANSI (this door turns ANSI back on: its screen is in colour)
  -C         no carrier check (opening the port turns it back on)
  -D         no direct screen writes
  -L         local mode: no port, the sysop's console only
  -N<digit>  node number: picks PCEDOOR.DA<digit> and EXPRESS.CF<digit>
             (with a DORINFOn.DEF, which has no node line: the node)
  -Q         quiet: no bell on the local console
  -T         no time limit
  -?         the runtime's help screen (on the local screen)

Options for hosts that write a text drop file (also as --option=VALUE):
  --drop-file PATH     the drop file: DOOR32.SYS, DOOR.SYS (52 or 31 lines)
                       or DORINFOn.DEF, its format known from its name in any
                       case; read only, never written back
  --drop-format NAME   door32, doorsys or dorinfo, whatever the file is called
  --caller-log PATH    the door's own caller log, to which each caller is
                       added before the list is shown (default LASTCALL.DAT
                       in the door's directory)
  --socket telnet|raw  how a DOOR32.SYS socket (comm type 2) is spoken:
                       telnet (default; 0xFF doubled, nothing negotiated,
                       since the host has) or raw bytes
The caller's line: DOOR32.SYS comm type 2 or 1, the descriptor its handle
names; comm type 0, or COM0 in the other two, local; any other COM port, the
caller on standard input and output. MORVAK_MACHINE, when set, wins.

Settings (environment variables; one that cannot be read stops the door
before it touches the line, exit level 3):
  PCEXPRESS              the host's directory (PCEDOOR.DA<n>, EXPRESS.CF<n>,
                         LASTCALL.DAT); not needed with --drop-file
  MORVAK_MACHINE         the emulated PC: UARTs, what each COM port is wired
                         to (line=fd:0,1, tcp-listen:HOST:PORT:telnet, pty,
                         serial:/dev/ttyS0, ...), a resident FOSSIL driver
  MORVAK_DRIVES          DOS drive letters to Linux directories, e.g.
                         C=/srv/bbs;D=/mnt/d
  MORVAK_REMOTE_DRIVES   drive letters DOS programs see as network drives,
                         e.g. D,E
  MORVAK_CLOCK           start the clock at "YYYY-MM-DD HH:MM:SS[.hh][*SPEED]"
                         and run it SPEED times faster
  MORVAK_CONSOLE         where the local screen and keyboard live: terminal
                         (default), unix:PATH (a socket sysop viewers attach
                         to), off, or several joined by ";"
  MORVAK_LOCAL_TERMINAL  off: the sysop's terminal is left untouched
  MORVAK_SCREEN_DUMP     a file that gets the local screen's cells at the end
  DOS_<NAME>             the DOS environment's NAME in place of the Linux one,
                         e.g. DOS_PATH, DOS_COMSPEC, DOS_TMP
(see the README and docs/settings.md)

Exit levels:
  0    done after the caller's key; -?; the time limit, the inactivity
       time-out, the sysop's hang-up (Alt-H) or lock-out (Alt-L); a reported
       run-time error
  1    a door file or the caller log is missing; the sysop threw the caller
       out of the door (Alt-Q)
  2    a malformed switch or option
  3    a setting that cannot be read or used
  4    the drop file named by --drop-file is missing, unreadable, short or
       garbled (or names a descriptor the door was not handed)
  99   no carrier at the start, or the carrier lost
  N    the port cannot be opened: its error code mod 256 (e.g. 202, no UART)
  255  Ctrl-Break on the local keyboard; a stop signal (SIGTERM, SIGHUP,
       SIGINT); no memory back after a sysop shell
Every ending but the normal one is also reported as one line on standard
error.
)";

}  // namespace

std::optional<int> AnswerHelpOrVersion(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help") {
            std::fputs(USAGE_TEXT, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (argument == "--version") {
            std::printf("vemo_rx %s (last callers door), door runtime MORVAK 2.66\n", DOOR_VERSION);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    return std::nullopt;
}
