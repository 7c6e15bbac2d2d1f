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

# The glyphs a PC shows for the control bytes 1..31 and 127.
CONTROL_GLYPHS = "\u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c" \
                 "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc"
ANSI_OF_PC = [0, 4, 2, 6, 1, 5, 3, 7]


def cp437_byte(glyph):
    table = {CONTROL_GLYPHS[i]: i + 1 for i in range(31)}
    table["\u2302"] = 127
    if glyph in table:
        return table[glyph]
    try:
        return glyph.encode("cp437")[0]
    except (UnicodeEncodeError, IndexError):
        return ord("?")


def pc_text_screen(viewer):
    out = bytearray()
    for row in viewer.cells():
        for character, foreground, background in row:
            out += b"\x1b[0;%d;%d%sm" % (30 + ANSI_OF_PC[foreground & 7], 40 + ANSI_OF_PC[background & 7],
                                         b";1" if foreground & 8 else b"")
            out.append(cp437_byte(character or " "))
    return bytes(out)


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
                file.write(pc_text_screen(viewer))
            caller.send(b"x")
            caller.wait_for_text("Back at the host")
            caller.close()
            viewer.close()
    print("%d x %d cells written to %s" % (COLUMNS, ROWS, output))
    return 0


if __name__ == "__main__":
    sys.exit(main())
