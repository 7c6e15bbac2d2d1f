"""Draws a status page of the sysop's console from a real call: the stand-in
host serves a caller, a viewer attaches to the node's console socket and
presses F1, and what the viewer shows is written as a PC text screen (CP437
with ANSI colours) for ansilove.

Usage: make-console-picture.py BUILD_DIR SOURCE_DIR OUTPUT.ans
"""
import os
import sys
import tempfile
import time

SOURCE = os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
from console_viewers import Viewer, settled_screen  # noqa: E402
from standin_caller import COLUMNS, ROWS, Caller, StandIn  # noqa: E402

sys.path.insert(0, os.path.join(SOURCE, "scripts"))
from pc_screen_picture import pc_text_screen  # noqa: E402


def main():
    build, output = os.path.abspath(sys.argv[1]), sys.argv[3]
    door_dir = os.path.join(SOURCE, "samples", "door")
    with tempfile.TemporaryDirectory() as work:
        with StandIn(build, SOURCE, work, clock="2026-12-22 21:09:00") as standin:
            caller = Caller(standin.port)
            caller.log_in("Vera Viewer")
            viewer = Viewer(standin.next_console())
            settled_screen(caller, door_dir)
            viewer.send(b"\x1bOP")                          # F1: page 1 of the status bar
            deadline = time.monotonic() + 2
            while time.monotonic() < deadline:
                viewer.pump(0.1)
            with open(output, "wb") as file:
                file.write(pc_text_screen(viewer.cells()))
            caller.send(b"x")
            caller.wait_for_text("Back at the host")
            caller.close()
            viewer.close()
    print("%d x %d cells written to %s" % (COLUMNS, ROWS, output))
    return 0


if __name__ == "__main__":
    sys.exit(main())
