#!/usr/bin/python3
"""Draws the sample door's screen template, VEMO_RX.ANS.

Usage: make-template.py OUTFILE

The template is the empty frame the door fills: the door prints it line by
line, then writes its banner on row 1, the ten callers on rows 16 (oldest)
up to 7 (newest) and the saying on row 20 from column 16. The columns here
must agree with samples/door/VEMO_RX.CFG:

    number 3, name 8, from 30, when 52, flags 71, base row 17

Each line is at most 79 columns wide (a character in column 80 would move
the local cursor to the next row before the line's CR LF arrives) and there
are 22 lines, so the screen never scrolls, even with the sysop's two-row
status bar shown. Every line starts from an explicit colour (a bare ESC [ m
would mean bright, not reset) and the text holds no "|" or "@", which the
door's printing would take for colour codes and macros.
"""

import sys

ESC = "\x1b"
WIDTH = 79           # columns 1..79
LINES = 22
LIST_TOP, LIST_BOTTOM = 7, 16
SAYING_ROW, SAYING_COLUMN, SAYING_LENGTH = 20, 16, 50

COLUMNS = {"#": 3, "Caller": 8, "From": 30, "When": 52, "Flags": 71}


def colour(*codes):
    return ESC + "[" + ";".join(str(code) for code in codes) + "m"


FRAME = colour(0, 1, 34)      # bright blue
TITLE = colour(0, 1, 37)      # white
HEADING = colour(0, 36)       # cyan
SHADE = colour(0, 34)         # blue
HINT = colour(0, 1, 30)       # dark grey
RESET = colour(0)


class Line:
    """One screen row, built column by column; keeps track of its width."""

    def __init__(self):
        self.parts = []
        self.width = 0

    def put(self, column, text, paint=""):
        if column < self.width + 1:
            raise ValueError(f"column {column} already used (width {self.width})")
        self.parts.append(" " * (column - 1 - self.width))
        self.parts.append(paint + text)
        self.width = column - 1 + len(text)
        return self

    def text(self):
        if self.width > WIDTH:
            raise ValueError(f"line is {self.width} columns wide")
        return "".join(self.parts) + RESET


def bar(left, fill, right):
    return Line().put(1, left + fill * (WIDTH - 2) + right, FRAME)


def framed(inside, paint=""):
    """A row of the box: borders at columns 1 and 79, `inside` from column 3."""
    line = Line().put(1, "║", FRAME)
    if inside:
        line.put(3, inside, paint)
    return line.put(WIDTH, "║", FRAME)


def title_row():
    words = "L A S T   T E N   C A L L E R S"
    start = (WIDTH - len(words)) // 2 + 1
    return (Line().put(1, "║", FRAME).put(start - 4, "░▒▓ ", SHADE).put(start, words, TITLE)
            .put(start + len(words), " ▓▒░", SHADE).put(WIDTH, "║", FRAME))


def heading_row():
    line = Line().put(1, "║", FRAME)
    for name, column in COLUMNS.items():
        line.put(column, name, HEADING)
    return line.put(WIDTH, "║", FRAME)


def saying_box(left, fill, right):
    return Line().put(SAYING_COLUMN - 3, left + fill * (SAYING_LENGTH + 4) + right, SHADE)


def saying_row():
    right = SAYING_COLUMN + SAYING_LENGTH + 2
    return (Line().put(3, "░▒▓", SHADE).put(7, "quote", HEADING)
            .put(SAYING_COLUMN - 3, "│", SHADE).put(right, "│", SHADE))


def rows():
    screen = {1: Line()}                      # left free for the door's banner
    screen[2] = bar("╔", "═", "╗")
    screen[3] = title_row()
    screen[4] = bar("╟", "─", "╢")
    screen[5] = heading_row()
    screen[6] = bar("╟", "─", "╢")
    for row in range(LIST_TOP, LIST_BOTTOM + 1):
        screen[row] = framed("")
    screen[17] = bar("╚", "═", "╝")
    screen[18] = Line()
    screen[19] = saying_box("┌", "─", "┐")
    screen[SAYING_ROW] = saying_row()
    screen[21] = saying_box("└", "─", "┘")
    hint = "press any key"
    screen[22] = Line().put((WIDTH - len(hint)) // 2 + 1, hint, HINT)
    assert sorted(screen) == list(range(1, LINES + 1))
    return [screen[row].text() for row in range(1, LINES + 1)]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-template.py OUTFILE")
    art = "".join(line + "\r\n" for line in rows())
    for forbidden in "|@":
        assert forbidden not in art, forbidden
    with open(sys.argv[1], "wb") as out:
        out.write(art.encode("cp437"))


if __name__ == "__main__":
    main()
