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

Children that would hold the node, each the sysop's command processor (a
script of the test's on a drive of its own), each after the sysop gave the
caller 5 more minutes, so the minutes the host reads back show that the door
wrote its drop file back:
- one that ignores SIGHUP and SIGTERM and leaves a grandchild in a session
  of its own: SIGTERM to the door ends it (level 255); the child is gone,
  the grandchild lives on holding only its terminal or /dev/null. It also
  shows that a 413-character PATH and a 1,500-character variable reach it
  whole (its sleep, env and head are found on that PATH);
- one that ignores both and writes without pause: the caller hanging up
  ends it (level 99);
- one that ignores SIGHUP while the caller's time runs out (a fast clock):
  level 0 with the time-limit text to the caller.

The stand-in's own shell, as try-as-caller.sh runs it (no COMSPEC given):
- Alt-J starts the sample COMMAND.COM beside the build, which runs bash
  with the door's prompt. The caller, on a UTF-8 terminal, gets "SysOp has
  left the building..." while the shell is still running (the command the
  sysop typed waits for a file the test makes only after the text arrived).
  Afterwards the local screen is the door's again: the viewer's screen is
  the caller's, cell for cell, and every row but the one with the two texts
  is as before.
- With a COMSPEC that names nothing and no COMMAND.COM on the PATH, the
  viewer is told there is no command processor; a key typed then does not
  reach the door (it would end the call), Esc gives the door's screen back
  and the call goes on.

Usage: sysop_shell.py BUILD_DIR SOURCE_DIR
"""
import os
import re
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_viewers import (BACK_AT_HOST, Viewer, caller_and_viewer, caller_cells, first_difference,  # noqa: E402
                             settled_screen)
from standin_caller import Caller, StandIn, TestFailure, Utf8Terminal, check, run_checks  # noqa: E402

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


# ---- the stand-in's own command processor -------------------------------------------

ESC = b"\x1b"
NO_PROCESSOR = "No command processor"
BASH_ENVIRONMENT = {"SHELL": "/bin/bash", "PROMPT_COMMAND": "", "BASH_ENV": ""}


def check_door_screen_back(viewer, caller, before):
    """After the shell: the viewer shows what the caller has, and each row is
    as it was before Alt-J (`before`: the viewer's display then) but for a
    piece of the two texts written over it."""
    viewer.wait_for(lambda: first_difference(viewer.cells(), caller_cells(caller)) is None, 10,
                    "the door's screen again (%s)" % first_difference(viewer.cells(), caller_cells(caller)))
    texts = (LEAVING + BACK).decode()
    for number, (was, now) in enumerate(zip(before, viewer.screen.display), 1):
        changed = [column for column, (old, new) in enumerate(zip(was, now)) if old != new]
        check(not changed or now[changed[0]:changed[-1] + 1] in texts,
              "row %d after the shell is %r, before it was %r" % (number, now, was))


def sample_launcher_under_the_standin(build, source, work):
    door_dir = os.path.join(source, "samples", "door")
    home = os.path.join(work, "home")
    os.mkdir(home)
    go = os.path.join(work, "go")
    with StandIn(build, source, work, environment=dict(BASH_ENVIRONMENT, HOME=home, GO=go)) as standin:
        caller = Caller(standin.port, terminal=Utf8Terminal())
        viewer = None
        try:
            check(caller.log_in("Una Utf") is not None, "every node was busy")
            viewer = Viewer(standin.next_console())
            settled_screen(caller, door_dir)
            viewer.wait_for(lambda: first_difference(viewer.cells(), caller_cells(caller)) is None, 10,
                            "the caller's screen")
            before = list(viewer.screen.display)
            mark = len(caller.data)
            viewer.send(ALT_J)
            directory = os.path.realpath(door_dir)
            # The prompt follows the leaving text wherever the door's cursor
            # was, over the door's screen.
            # The random line decides where that is, so the text may wrap at
            # the screen's edge: it is looked for in the rows run together.
            viewer.wait_for(lambda: PROMPT_TEXT in "".join(viewer.screen.display)
                            and any(row.startswith(directory + ">") for row in rows(viewer)), 15,
                            "the sample COMMAND.COM's prompt")
            # Short: the console takes 64 keys at a time.
            viewer.send(b'until [ -e "$GO" ]; do sleep 0.05; done; exit\r')
            caller.wait_for(lambda: LEAVING in caller.data[mark:], 15,
                            "the leaving text while the shell runs")
            check(BACK not in caller.data[mark:], "the shell ended before the test let it")
            open(go, "w").close()
            caller.wait_for(lambda: BACK in caller.data[mark:], 15, "the text after the shell")
            check(bytes(caller.data[mark:]) == LEAVING + BACK,
                  "the caller's stream around the shell: %r" % bytes(caller.data[mark:mark + 300]))
            check_door_screen_back(viewer, caller, before)
            caller.send(b"x")
            caller.wait_for(lambda: BACK_AT_HOST in caller.data, 15, "the host again")
            check(standin.call_report()[2] == 0, "the caller's key did not end the door with level 0")
        finally:
            if viewer is not None:
                viewer.close()
            caller.close()


def no_command_processor(build, source, work):
    door_dir = os.path.join(source, "samples", "door")
    empty = os.path.join(work, "empty")
    os.mkdir(empty)
    environment = {"MORVAK_DRIVES": "C=%s" % empty, "DOS_COMSPEC": "C:\\NOWHERE.COM", "DOS_PATH": "C:\\"}
    with StandIn(build, source, work, environment=environment,
                 text_files={"CHATSTART.ANS": CHAT_START, "CHATEND.ANS": CHAT_END}) as standin:
        with caller_and_viewer(standin, "Nell Noshell", door_dir) as (caller, viewer, mark):
            viewer.wait_for(lambda: first_difference(viewer.cells(), caller_cells(caller)) is None, 10,
                            "the caller's screen")
            before = list(viewer.screen.display)
            viewer.send(ALT_J)
            viewer.wait_for(lambda: any(NO_PROCESSOR in row for row in rows(viewer)), 15,
                            "the word that there is no command processor")
            # A key that would end the call, typed for the shell that is not there.
            viewer.send(b"x")
            caller.pump(0.5)
            check(BACK not in caller.data[mark:] and BACK_AT_HOST not in caller.data,
                  "a key ended the box or reached the door: the caller got %r" % bytes(caller.data[mark:]))
            check(any(NO_PROCESSOR in row for row in rows(viewer)), "the box went on a key other than Esc")
            viewer.send(ESC)
            caller.wait_for(lambda: BACK in caller.data[mark:], 15, "the text after Esc")
            check_door_screen_back(viewer, caller, before)
            viewer.send(ALT_C)
            caller.wait_for(lambda: CHAT_START in caller.data[mark:] or BACK_AT_HOST in caller.data, 10,
                            "the chat")
            check(bytes(caller.data[mark:]) == LEAVING + BACK + CHAT_START,
                  "keys typed at the box reached the door: the caller got %r" % bytes(caller.data[mark:mark + 300]))
            caller.send(b"\x1b")
            caller.wait_for(lambda: CHAT_END in caller.data[mark:], 10, "the chat's end")
            caller.send(b"x")
            caller.wait_for(lambda: BACK_AT_HOST in caller.data, 15, "the host again")
            check(standin.call_report()[2] == 0, "the caller's key did not end the door with level 0")


# ---- children that would hold the node ----------------------------------------------

SHIFT_RIGHT = b"\x1b[1;2C"        # the sysop gives the caller 5 more minutes
HOST_MINUTES = 30                 # what the stand-in's drop file gives
NO_CARRIER_LEVEL, STOP_SIGNAL_LEVEL = 99, 255
TIME_EXPIRED = b"Your time limit has expired"
# A PATH whose real directories come after the first 255 characters.
PADDING = ":".join("/opt/unused%d/bin" % i for i in range(40))
LONG_PATH = (PADDING[:413 - len(":/usr/sbin:/usr/bin:/sbin:/bin")].rstrip(":/") + ":/usr/sbin:/usr/bin:/sbin:/bin")
LONG_VALUE = "v" * 1500

COMMAND_PROCESSOR = """#!/bin/sh
# The test's command processor: says who it and its parent (the door) are,
# then runs the case's script.
echo $$ > '{d}/child.pid'
echo $PPID > '{d}/door.pid'
exec /bin/sh '{d}/case.sh'
"""
HOLDS_AND_LEAVES_A_GRANDCHILD = """printf '%s\\n' "$PATH" "$LONG_VALUE" > '{d}/environment'
for tool in sleep env head; do command -v $tool; done >> '{d}/environment'
setsid sh -c "echo \\$\\$ > '{d}/grandchild.pid'; exec sleep 1000" &
trap '' HUP TERM
while [ ! -s '{d}/grandchild.pid' ]; do sleep 0.01; done
echo > '{d}/ready'
while :; do sleep 1; done
"""
WRITES_WITHOUT_PAUSE = """trap '' HUP TERM
echo > '{d}/ready'
while :; do yes 'the child holds the node' | head -c 52428800; done
"""
IGNORES_THE_HANG_UP = """trap '' HUP
echo > '{d}/ready'
while :; do sleep 1; done
"""


def process_gone(pid):
    """Gone or a zombie nobody has reaped yet."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except (FileNotFoundError, ProcessLookupError):
        return True


def wait_for_file(path, timeout, what):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        check(time.monotonic() < deadline, "no %s within %.0f s" % (what, timeout))
        time.sleep(0.02)


def read_pid(path):
    with open(path) as file:
        return int(file.read().strip())


class ShellDrive:
    """Drive C: a folder of the test's with its COMMAND.COM; each case puts
    its script there."""

    def __init__(self, work):
        self.path = os.path.join(work, "drive")
        os.mkdir(self.path)
        self.write("COMMAND.COM", COMMAND_PROCESSOR, 0o755)

    def write(self, name, template, mode=0o644):
        with open(os.path.join(self.path, name), "w") as out:
            out.write(template.replace("{d}", self.path))
        os.chmod(os.path.join(self.path, name), mode)

    def start_case(self, script):
        for name in ("child.pid", "door.pid", "ready", "grandchild.pid", "environment"):
            if os.path.exists(os.path.join(self.path, name)):
                os.remove(os.path.join(self.path, name))
        self.write("case.sh", script)

    def file(self, name):
        return os.path.join(self.path, name)


def shell_running(standin, drive, script, door_dir, more_minutes=True):
    """A caller, the sysop's Alt-J and `script` running as the shell; returns
    (caller, viewer, the child's pid, the door's pid). The caller and the
    viewer are the test's to close."""
    drive.start_case(script)
    caller = Caller(standin.port)
    check(caller.log_in("Hold Tight") is not None, "every node was busy")
    viewer = Viewer(standin.next_console())
    settled_screen(caller, door_dir)
    if more_minutes:
        viewer.send(SHIFT_RIGHT)
    viewer.send(ALT_J)
    wait_for_file(drive.file("ready"), 20, "shell child ready")
    return caller, viewer, read_pid(drive.file("child.pid")), read_pid(drive.file("door.pid"))


def check_written_back(report, level, what):
    check(report[2] == level, "%s: the door ended with level %d, not %d" % (what, report[2], level))
    check(HOST_MINUTES + 4 <= report[3] <= HOST_MINUTES + 5,
          "%s: the drop file says %d minutes left, not the sysop's %d: not written back"
          % (what, report[3], HOST_MINUTES + 5))


def grandchild_descriptors(pid):
    directory = "/proc/%d/fd" % pid
    return {int(fd): os.readlink(os.path.join(directory, fd)) for fd in os.listdir(directory)}


def stop_signal_ends_the_child(standin, drive, door_dir):
    caller, viewer, child, door = shell_running(standin, drive, HOLDS_AND_LEAVES_A_GRANDCHILD, door_dir)
    grandchild = read_pid(drive.file("grandchild.pid"))
    try:
        with open(drive.file("environment")) as seen:
            lines = seen.read().splitlines()
        check(lines[:2] == [LONG_PATH, LONG_VALUE],
              "the shell's PATH and LONG_VALUE are %d and %d characters, not %d and %d"
              % (len(lines[0]), len(lines[1]) if len(lines) > 1 else -1, len(LONG_PATH), len(LONG_VALUE)))
        check(len(lines) == 5, "sleep, env and head not all found on the shell's PATH: %r" % lines[2:])
        os.kill(door, signal.SIGTERM)
        check_written_back(standin.call_report(30), STOP_SIGNAL_LEVEL, "SIGTERM to the door")
        check(process_gone(child), "the shell child %d outlived the door" % child)
        check(not process_gone(grandchild), "the grandchild in a session of its own was ended too")
        descriptors = grandchild_descriptors(grandchild)
        check(sorted(descriptors) == [0, 1, 2] and
              all(link.startswith("/dev/pts/") or link == "/dev/null" for link in descriptors.values()),
              "the grandchild holds %r" % descriptors)
    finally:
        if not process_gone(grandchild):
            os.kill(grandchild, signal.SIGKILL)
        viewer.close()
        caller.close()


def hang_up_ends_the_child(standin, drive, door_dir):
    caller, viewer, child, _ = shell_running(standin, drive, WRITES_WITHOUT_PAUSE, door_dir)
    try:
        caller.close()
        check_written_back(standin.call_report(30), NO_CARRIER_LEVEL, "the caller hanging up")
        check(process_gone(child), "the shell child %d outlived the door" % child)
    finally:
        viewer.close()


def time_limit_ends_the_child(build, source, work, environment):
    door_dir = os.path.join(source, "samples", "door")
    drive = ShellDrive(work)
    environment = dict(environment, MORVAK_DRIVES="C=%s" % drive.path)
    # Two minutes at ten times real speed: the time is used up 12 s after
    # the door starts, the inactivity time-out would come 6 s later.
    with StandIn(build, source, work, clock="2026-12-22 10:00:00*10", extra_args=("--time-left", "2"),
                 environment=environment) as standin:
        caller, viewer, child, _ = shell_running(standin, drive, IGNORES_THE_HANG_UP, door_dir, more_minutes=False)
        try:
            caller.wait_for(lambda: TIME_EXPIRED in caller.data, 40, "the time-limit text")
            report = standin.call_report(30)
            check(report[2] == 0 and report[3] == 0,
                  "the time running out ended the door with level %d, %d minutes left" % (report[2], report[3]))
            check(process_gone(child), "the shell child %d outlived the door" % child)
        finally:
            viewer.close()
            caller.close()


def children_that_would_hold_the_node(build, source, work):
    environment = {"DOS_COMSPEC": "C:\\COMMAND.COM", "PATH": LONG_PATH, "LONG_VALUE": LONG_VALUE}
    held = os.path.join(work, "held")
    os.mkdir(held)
    drive = ShellDrive(held)
    door_dir = os.path.join(source, "samples", "door")
    with StandIn(build, source, held, environment=dict(environment, MORVAK_DRIVES="C=%s" % drive.path)) as standin:
        stop_signal_ends_the_child(standin, drive, door_dir)
        hang_up_ends_the_child(standin, drive, door_dir)
    timed = os.path.join(work, "timed")
    os.mkdir(timed)
    time_limit_ends_the_child(build, source, timed, environment)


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
    for case in (sample_launcher_under_the_standin, no_command_processor):
        folder = os.path.join(work, case.__name__)
        os.mkdir(folder)
        case(build, source, folder)
    children_that_would_hold_the_node(build, source, work)


if __name__ == "__main__":
    sys.exit(run_checks("sysop shell", sysop_shell))
