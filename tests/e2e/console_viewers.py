"""Sysop viewers on a door's console socket while a telnet caller is on its
line, both read through independent terminals (pyte).

- Two viewers attached from the start and one that attaches once the
  caller's screen is drawn all show the caller's screen cell for cell; a
  third viewer that never reads holds nothing up.
- Bytes from the caller that equal the xterm forms of F1, Shift-Up, Alt-Q
  and Shift-PgUp stay the caller's: the door takes the first as the
  caller's key and ends with level 0, not the sysop's exit level 1.
- A viewer's F1 shows the status bar on the viewer only, its Shift-Insert
  (the VIP toggle, in xterm's Shift form) beeps on the viewer only, F10
  takes the bar away; a plain key typed on a viewer reaches the door's local
  keyboard and ends the call. The caller's stream after the screen is the
  same byte for byte as when the caller ends the call: nothing of the
  console reaches the line.

Usage: console_viewers.py BUILD_DIR SOURCE_DIR
"""
import contextlib
import os
import socket
import sys
import time

import pyte

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from standin_caller import (COLUMNS, PC_COLOUR, ROWS, Caller, StandIn, TestFailure, check,  # noqa: E402
                            run_checks, screen_complete)

BACK_AT_HOST = b"Back at the host: the door ended with exit level"
GOODBYE = "[The door has ended.]"


def pc_colour(name, bold, default):
    """A pyte cell colour as a PC colour number; bright forms count as bold."""
    bright = bold
    if name.startswith("bright"):
        name, bright = name[len("bright"):], True
    base = default if name == "default" else PC_COLOUR.get(name, default)
    return base | (8 if bright else 0)


class Viewer:
    """A sysop's terminal on the console socket: 80 x 25, UTF-8."""

    def __init__(self, path, timeout=10, report_size=True):
        deadline = time.monotonic() + timeout
        while True:
            self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                self.socket.connect(path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                self.socket.close()
                if time.monotonic() > deadline:
                    raise TestFailure("no console socket at %s" % path)
                time.sleep(0.02)
        self.screen = pyte.Screen(COLUMNS, ROWS)
        self.stream = pyte.ByteStream(self.screen)
        self.data = bytearray()
        self.closed = False
        if report_size:
            self.send(b"\x1b[8;%d;%dt" % (ROWS, COLUMNS))

    def send(self, data):
        self.socket.sendall(data)

    def pump(self, wait):
        if self.closed:
            return False
        self.socket.settimeout(max(wait, 0.001))
        try:
            got = self.socket.recv(65536)
        except socket.timeout:
            return True
        if not got:
            self.closed = True
            return False
        self.data += got
        self.stream.feed(got)
        return True

    def cells(self):
        """Every cell as (character, foreground, background)."""
        return [[(self.screen.buffer[row][column].data,
                  pc_colour(self.screen.buffer[row][column].fg, self.screen.buffer[row][column].bold, 7),
                  pc_colour(self.screen.buffer[row][column].bg, False, 0))
                 for column in range(COLUMNS)] for row in range(ROWS)]

    def wait_for(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        while not predicate():
            if time.monotonic() > deadline or (not self.pump(0.1) and not predicate()):
                raise TestFailure("viewer: no %s; it shows:\n%s" % (what, "\n".join(self.screen.display)))

    def close(self):
        self.socket.close()


def caller_cells(caller):
    buffer = caller.terminal.screen.buffer
    return [[(buffer[row][column].data,
              pc_colour(buffer[row][column].fg, buffer[row][column].bold, 7),
              pc_colour(buffer[row][column].bg, False, 0))
             for column in range(COLUMNS)] for row in range(ROWS)]


def first_difference(mine, theirs):
    for row in range(ROWS):
        for column in range(COLUMNS):
            if mine[row][column] != theirs[row][column]:
                return "column %d row %d: viewer %r, caller %r" % (column + 1, row + 1, mine[row][column],
                                                                  theirs[row][column])
    return None


def settled_screen(caller, door_dir):
    """Waits for the whole screen, then for the line to go quiet; returns
    how many bytes the caller had then."""
    caller.wait_for(lambda: screen_complete(caller.terminal, door_dir), 15, "the whole screen")
    while True:
        before = len(caller.data)
        caller.pump(0.3)
        if len(caller.data) == before:
            return before


@contextlib.contextmanager
def caller_and_viewer(standin, name, door_dir, viewer_class=Viewer):
    """A caller logged in as `name`, a viewer on the door's console and the
    caller's first screen settled: yields (caller, viewer, where the caller's
    data stood then); both are closed afterwards."""
    caller = Caller(standin.port)
    viewer = None
    try:
        check(caller.log_in(name) is not None, "every node was busy")
        viewer = viewer_class(standin.next_console())
        yield caller, viewer, settled_screen(caller, door_dir)
    finally:
        if viewer is not None:
            viewer.close()
        caller.close()


def ending_bytes(caller, start):
    caller.wait_for(lambda: BACK_AT_HOST in caller.data, 15, "the host again")
    return bytes(caller.data[start:caller.data.index(BACK_AT_HOST)])


def viewers_and_caller_keys(standin, door_dir):
    caller = Caller(standin.port)
    viewers = []
    try:
        check(caller.log_in("Vera Viewer") is not None, "every node was busy")
        path = standin.next_console()
        check(oct(os.stat(path).st_mode & 0o777) == "0o600" if os.path.exists(path) else True,
              "the console socket is not the owner's only")
        first, second = Viewer(path), Viewer(path)
        stalled = Viewer(path, report_size=False)        # attached, and never reads a byte
        viewers = [first, second, stalled]
        check(oct(os.stat(path).st_mode & 0o777) == "0o600", "the console socket is not mode 0600")
        mark = settled_screen(caller, door_dir)
        expected = caller_cells(caller)
        for name, viewer in (("first", first), ("second", second)):
            viewer.wait_for(lambda v=viewer: first_difference(v.cells(), expected) is None, 10,
                            "caller's screen on the %s viewer (%s)" % (name, first_difference(viewer.cells(),
                                                                                              expected)))
        late = Viewer(path)
        viewers.append(late)
        late.wait_for(lambda: first_difference(late.cells(), expected) is None, 10,
                      "whole screen on the late viewer")

        # The caller types what an xterm sends for F1, Shift-Up, Alt-Q and
        # Shift-PgUp, in one go: the first is the caller's key.
        caller.send(b"\x1bOP\x1b[1;2A\x1bq\x1b[5;2~")
        tail = ending_bytes(caller, mark)
        report = standin.call_report()
        check(report[2] == 0, "the caller's bytes ended the door with level %d" % report[2])
        check(b"throwing" not in caller.data, "the caller's Alt-Q bytes threw the caller out")
        for viewer in (first, late):
            viewer.wait_for(lambda v=viewer: v.closed, 10, "end of the console")
            check(GOODBYE.encode() in viewer.data, "the viewer was not told the door ended")
        check(not os.path.exists(path), "the console socket was left behind")
        return tail
    finally:
        for viewer in viewers:
            viewer.close()
        caller.close()


def viewer_key_ends_call(standin, door_dir):
    with caller_and_viewer(standin, "Kim Keys", door_dir) as (caller, viewer, mark):
        viewer.wait_for(lambda: screen_complete_on(viewer, caller), 10, "the caller's screen")
        viewer.send(b"\x1bOP")                                 # F1
        viewer.wait_for(lambda: viewer.screen.display[0].startswith(" User [Kim Keys"), 10, "page 1 of the bar")
        bells = viewer.data.count(b"\x07")
        viewer.send(b"\x1b[2;2~")                              # Shift-Insert: VIP on, a beep
        viewer.wait_for(lambda: viewer.data.count(b"\x07") > bells and viewer.screen.display[0][77] == "\u2666",
                        10, "the VIP marker and a bell")
        viewer.send(b"\x1b[21~")                               # F10
        viewer.wait_for(lambda: not viewer.screen.display[0].strip(), 10, "the bar taken away")
        viewer.send(b"x")
        tail = ending_bytes(caller, mark)
        report = standin.call_report()
        check(report[2] == 0, "the viewer's key ended the door with level %d" % report[2])
        return tail


def screen_complete_on(viewer, caller):
    return first_difference(viewer.cells(), caller_cells(caller)) is None


def console_viewers(build, source, work):
    door_dir = os.path.join(source, "samples", "door")
    with StandIn(build, source, work) as standin:
        caller_tail = viewers_and_caller_keys(standin, door_dir)
        viewer_tail = viewer_key_ends_call(standin, door_dir)
        check(viewer_tail == caller_tail,
              "the caller's stream differs when the sysop ends the call: %r against %r"
              % (viewer_tail, caller_tail))
        check(b"\x07" not in caller_tail and GOODBYE.encode() not in caller_tail,
              "console bytes reached the caller: %r" % caller_tail)


if __name__ == "__main__":
    sys.exit(run_checks("console viewers", console_viewers))
