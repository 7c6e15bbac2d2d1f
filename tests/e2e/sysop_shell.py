"""The sysop's DOS shell (Alt-J) on a real door's console socket while a
telnet caller is on the line, both screens read through independent
terminals (pyte).

- The sample board's COMMAND.COM (found through DOS_COMSPEC on a mapped
  drive) runs the sysop's shell with the door's PROMPT turned into its
  prompt; the viewer types into it and sees what it prints.
- Inside the shell, its descriptors: 0, 1 and 2 are its terminal, not the
  caller's connection (the shell's own copy of its terminal aside).
- The caller types while the shell runs, more than the port's ring holds;
  every one of those keys is thrown away when the door comes back. The
  caller's stream is exactly "SysOp has left the building..." and "Thnx for
  waiting.", and then what the door sends next (here the chat's screens).
- Afterwards the door goes on: chat, then the caller's key ends the call
  with level 0.

Usage: sysop_shell.py BUILD_DIR SOURCE_DIR
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_viewers import BACK_AT_HOST, caller_and_viewer  # noqa: E402
from standin_caller import StandIn, TestFailure, check, run_checks  # noqa: E402

ALT_S, ALT_J, ALT_C = b"\x1bs", b"\x1bj", b"\x1bc"
CLEAR_SCREEN = b"\x1b[2J"
LEAVING = b"SysOp has left the building..."
BACK = b"Thnx for waiting."
PROMPT_TEXT = 'Type "EXIT" to return to MORVAK Version 2.66'
CHAT_START = b"*** Chat ***\r\n"
CHAT_END = b"*** Back ***\r\n"
# What the caller types while the sysop is away: more than the port's
# receive ring (5,000 bytes) holds, so no part of it can hide in one place.
TYPED_AHEAD = b"are you there? " * 400 + b"\r"
COLOUR = re.compile(rb"\x1b\[[0-9;]*m")
FD_LINE = re.compile(r"\s(\d+) -> (\S+)\s*$")


def rows(viewer):
    return [row.rstrip() for row in viewer.screen.display]


def prompt_at(viewer, row, directory):
    """Whether the shell's two-line prompt ends at `row` (0-based)."""
    shown = rows(viewer)
    return row >= 1 and shown[row - 1].endswith(PROMPT_TEXT) and shown[row] == directory + ">"


def next_prompt(viewer, after, directory):
    for row in range(after + 1, len(viewer.screen.display)):
        if prompt_at(viewer, row, directory):
            return row
    return None


def waiting_at_door(door_port, caller_port):
    """Bytes the door's end of the caller's connection holds unread (the
    kernel's receive queue of the socket), or None when it is not there."""
    with open("/proc/net/tcp") as table:
        for line in table.read().splitlines()[1:]:
            fields = line.split()
            local, remote = (int(address.split(":")[1], 16) for address in fields[1:3])
            if local == door_port and remote == caller_port:
                return int(fields[4].split(":")[1], 16)
    return None


def wait_until_waiting(standin, caller, count, timeout=10):
    """Waits until `count` more bytes than now wait unread at the door."""
    caller_port = caller.socket.getsockname()[1]
    base = waiting_at_door(standin.port, caller_port)
    check(base is not None, "no connection to the door in /proc/net/tcp")
    caller.send(TYPED_AHEAD)
    deadline = time.monotonic() + timeout
    while (waiting_at_door(standin.port, caller_port) or 0) < base + count:
        check(time.monotonic() < deadline, "the caller's keys did not wait at the door while the shell ran "
                                           "(%s bytes unread)" % waiting_at_door(standin.port, caller_port))
        time.sleep(0.01)


def shell_descriptors(viewer, directory, start):
    """Types `ls -l /proc/$$/fd` at the prompt on row `start` and returns
    the shell's descriptors as {number: link}."""
    viewer.send(b"ls -l /proc/$$/fd\r")
    viewer.wait_for(lambda: next_prompt(viewer, start, directory) is not None, 10, "the prompt after ls")
    listing = rows(viewer)[start + 1:next_prompt(viewer, start, directory) - 1]
    return {int(found.group(1)): found.group(2) for found in map(FD_LINE.search, listing) if found}


def check_descriptors(descriptors):
    check(sorted(descriptors)[:3] == [0, 1, 2], "the shell's descriptors: %r" % descriptors)
    terminal = descriptors[0]
    check(terminal.startswith("/dev/pts/"), "the shell's standard input is %r, not a terminal" % terminal)
    for number, link in descriptors.items():
        check(link == terminal, "the shell's descriptor %d is %r, not its terminal %r" % (number, link, terminal))
        # bash keeps a copy of its terminal at 255 for itself; nothing else
        # may be there.
        check(number in (0, 1, 2, 255), "the shell has descriptor %d (%r) from the door" % (number, link))


def shell_with_caller_waiting(standin, door_dir):
    with caller_and_viewer(standin, "Sam Shell", door_dir) as (caller, viewer, _):
        # A clear screen first, so the prompt's place on the screen is known.
        viewer.send(ALT_S)
        caller.wait_for(lambda: caller.data.endswith(CLEAR_SCREEN), 10, "the cleared screen")
        mark = len(caller.data)
        directory = os.path.realpath(door_dir)

        viewer.send(ALT_J)
        viewer.wait_for(lambda: rows(viewer)[0] == LEAVING.decode() + PROMPT_TEXT and prompt_at(viewer, 1, directory),
                        10, "the shell's prompt")
        caller.wait_for(lambda: LEAVING in caller.data[mark:], 10, "the leaving text")
        wait_until_waiting(standin, caller, len(TYPED_AHEAD))

        viewer.send(b"echo hello\r")
        viewer.wait_for(lambda: rows(viewer)[2] == "hello" and prompt_at(viewer, 4, directory), 10,
                        "the shell's output")
        check(rows(viewer)[1] == directory + ">echo hello", "the command line shows %r" % rows(viewer)[1])
        check_descriptors(shell_descriptors(viewer, directory, 4))

        viewer.send(b"exit\r")
        caller.wait_for(lambda: BACK in caller.data[mark:], 15, "the text after the shell")
        viewer.wait_for(lambda: any(row.endswith(BACK.decode()) for row in rows(viewer)), 10,
                        "the text after the shell")
        # The door waits for a key again; keys typed during the shell must
        # not be it.
        try:
            viewer.send(ALT_C)
            caller.wait_for(lambda: CHAT_START in caller.data[mark:], 10, "the chat")
        except (TestFailure, OSError):
            raise TestFailure("the door took no chat key after the shell (a key typed during the shell ended "
                              "it?); the caller got %r" % bytes(caller.data[mark:mark + 200]))
        check(bytes(caller.data[mark:]) == LEAVING + BACK + CHAT_START,
              "the caller's stream around the shell: %r" % bytes(caller.data[mark:mark + 300]))
        caller.send(b"z")
        caller.wait_for(lambda: b"z" in caller.data[mark + len(LEAVING + BACK + CHAT_START):], 10, "the chat echo")
        caller.send(b"\x1b")
        caller.wait_for(lambda: CHAT_END in caller.data[mark:], 10, "the chat's end")
        chat = COLOUR.sub(b"", bytes(caller.data[mark:]))
        check(chat == LEAVING + BACK + CHAT_START + b"z" + CHAT_END,
              "keys typed during the shell reached the door: the caller got %r" % chat[:300])

        caller.send(b"x")
        caller.wait_for(lambda: BACK_AT_HOST in caller.data, 15, "the host again")
        report = standin.call_report()
        check(report[2] == 0, "the caller's key ended the door with level %d" % report[2])


def sysop_shell(build, source, work):
    door_dir = os.path.join(source, "samples", "door")
    home = os.path.join(work, "home")     # no start-up file of the sysop's
    os.mkdir(home)
    # bash as the sysop's shell, with nothing of this machine's own set-up
    # drawing on its screen.
    environment = {"MORVAK_DRIVES": "C=%s" % os.path.join(source, "samples", "dos"),
                   "DOS_COMSPEC": "C:\\COMMAND.COM", "SHELL": "/bin/bash", "HOME": home,
                   "PROMPT_COMMAND": "", "BASH_ENV": ""}
    with StandIn(build, source, work, environment=environment,
                 text_files={"CHATSTART.ANS": CHAT_START, "CHATEND.ANS": CHAT_END}) as standin:
        shell_with_caller_waiting(standin, door_dir)


if __name__ == "__main__":
    sys.exit(run_checks("sysop shell", sysop_shell))
