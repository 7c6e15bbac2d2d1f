"""The local console against an independent terminal emulator (pyte).

Each case's bytes go to the console (through the ansi_screen_dump helper)
and to a pyte screen of 80 x 25; the two pages are compared cell for cell,
characters and colours. Input is CP437, decoded as such for pyte.

Cases in SAME must match exactly. Cases in QUIRKS are where the console is
meant to differ from a full terminal; for each, the console's own result is
checked and pyte is checked to really differ there, so the case keeps
showing the difference it names.

pyte 0.8 has no blink attribute and no ESC [s / ESC [u, so the SAME cases
use neither; the unit tests cover both.

Usage: output_terminal_compare.py BUILD_DIR [FILE...]
  With files, each file is compared too (as a SAME case) and every
  differing cell is listed.
"""
import os
import subprocess
import sys

import pyte

COLUMNS, ROWS = 80, 25
ESC = b"\x1b"

# pyte colour names -> PC colour numbers (ANSI yellow is the PC's brown).
PC_COLOUR = {"black": 0, "blue": 1, "green": 2, "cyan": 3, "red": 4,
             "magenta": 5, "brown": 6, "white": 7}


def csi(text):
    return ESC + b"[" + text.encode("ascii")


def crlf(*parts):
    return b"".join(parts) + b"\r\n"


def template_screen():
    """A last-callers style screen: frame, title, column heads, ten rows
    placed with cursor positions and colours, a line at the bottom."""
    out = [csi("0m"), csi("2J"), csi("H")]
    top = b"\xc9" + b"\xcd" * 76 + b"\xbb"
    out.append(crlf(csi("0;1;34;40m"), top))
    out.append(crlf(b"\xba", csi("0;1;33;44m"), b" Last callers ".center(76),
                    csi("0;1;34;40m"), b"\xba"))
    out.append(crlf(b"\xcc" + b"\xcd" * 76 + b"\xb9"))
    heads = b" #  Caller                 From                 When          Flags"
    out.append(crlf(b"\xba", csi("0;36m"), heads.ljust(76), csi("0;1;34m"), b"\xba"))
    for _ in range(10):
        out.append(crlf(b"\xba", csi("0;30;40m"), b"\xb0" * 76, csi("0;1;34m"), b"\xba"))
    out.append(crlf(b"\xc8" + b"\xcd" * 76 + b"\xbc"))
    names = [b"Ann Lee", b"Bob Stone", b"Carla Dominguez-Wright", b"Dee", b"Ed",
             b"Fay", b"Gus", b"Hal", b"Ivy", b"Jo"]
    for i, name in enumerate(names):
        row = 15 - i
        out.append(csi("%d;2H" % row) + csi("0;1;37m") + b"%2d" % (i + 1))
        out.append(csi("%d;6H" % row) + csi("0;1;33m") + name[:20])
        out.append(csi("%d;29H" % row) + csi("0;32m") + b"Springfield")
        out.append(csi("%d;50H" % row) + csi("0;1;30m") + b"12-22 09:05")
        out.append(csi("%d;64H" % row) + csi("0;35;47m") + b"D-P-W-L")
    out.append(csi("19;16H") + csi("0;1;36m") + b"A saying from the sysop, in cyan.")
    out.append(csi("0;37m") + csi("20;1H"))
    return b"".join(out)


SAME = {
    "colours": b"".join(
        [crlf(csi("0;3%dm" % c), b"fg%d " % c, csi("0;1;3%dm" % c), b"bright%d" % c) for c in range(8)]
        + [crlf(csi("4%dm" % c), b" bg%d " % c) for c in range(8)]
        + [crlf(csi("0;1;33;44m"), b"yellow on blue", csi("0;31;42m"), b" red on green")]),
    "cursor moves": b"".join([
        csi("5;10H"), b"A", csi("2A"), b"B", csi("3B"), b"C", csi("4C"), b"D",
        csi("6D"), b"E", csi("0A"), b"F", csi("12;40f"), b"G", csi("H"), b"H",
        csi("1;80H"), b"I", csi("25;1H"), b"J", csi("20;1H"), csi("5D"), b"K"]),
    "erases": b"".join([
        crlf(b"1111111111"), crlf(b"2222222222"), crlf(b"3333333333"), crlf(b"4444444444"),
        csi("1;5H"), csi("0K"), csi("2;5H"), csi("1K"), csi("3;5H"), csi("2K"),
        csi("0;44m"), csi("4;3H"), csi("0J"), csi("0m"), csi("1;1H"), b"top"]),
    "erase above": b"".join([
        crlf(b"aaaaaaaaaa"), crlf(b"bbbbbbbbbb"), crlf(b"cccccccccc"),
        csi("2;4H"), csi("1J"), b"x"]),
    "clear then home": b"".join([b"junk" * 20, csi("2J"), csi("1;1H"), b"fresh"]),
    "reverse": b"".join([csi("0;31m"), b"red ", csi("7m"), b"reversed", csi("27m"), b" red again"]),
    "carriage return, backspace, line feed": b"abcdef\rX\x08\x08Y\nZ\r\n",
    # Back to light grey before each line end: the row a line feed scrolls
    # in takes the foreground (a quirk below).
    "scrolling": b"".join(crlf(csi("0;3%dm" % (i % 8)), b"line %d" % i, csi("0;37m")) for i in range(40)),
    "template": template_screen(),
}


def console_page(helper, data):
    result = subprocess.run([helper], input=data, stdout=subprocess.PIPE, check=True)
    lines = result.stdout.decode("utf-8").split("\n")
    characters = [list(line) for line in lines[:ROWS]]
    attributes = [[int(line[i:i + 2], 16) for i in range(0, 2 * COLUMNS, 2)] for line in lines[ROWS:2 * ROWS]]
    return characters, attributes


def pc_colour(name, default):
    return PC_COLOUR.get(name, default)


def pyte_page(data):
    screen = pyte.Screen(COLUMNS, ROWS)
    # pyte keeps rows sparse and its display erase only reaches cells that
    # are stored; storing every blank first makes it erase the whole stretch.
    for row in range(ROWS):
        for column in range(COLUMNS):
            screen.buffer[row][column] = screen.default_char
    stream = pyte.Stream(screen)
    stream.feed(data.decode("cp437"))
    characters, attributes = [], []
    for row in range(ROWS):
        line = screen.buffer[row]
        characters.append([line[column].data for column in range(COLUMNS)])
        row_attributes = []
        for column in range(COLUMNS):
            cell = line[column]
            foreground = pc_colour(cell.fg, 7) | (8 if cell.bold else 0)
            background = pc_colour(cell.bg, 0)
            if cell.reverse:
                foreground, background = background, foreground
            row_attributes.append(background << 4 | foreground)
        attributes.append(row_attributes)
    return characters, attributes


def differences(console, reference):
    found = []
    for row in range(ROWS):
        for column in range(COLUMNS):
            mine = (console[0][row][column], console[1][row][column])
            theirs = (reference[0][row][column], reference[1][row][column])
            if mine != theirs:
                found.append((column + 1, row + 1, mine, theirs))
    return found


def cell(page, column, row):
    return page[0][row - 1][column - 1], page[1][row - 1][column - 1]


# Each quirk: the bytes, then (column, row, character, attribute) cells the
# console must show and pyte must not.
QUIRKS = {
    "ESC [m with no parameter sets bright, it is no reset": (
        csi("0;32m") + csi("m") + b"x", [(1, 1, "x", 0x0A)]),
    "ESC [K with no parameter erases the whole row": (
        b"abcdef" + csi("4D") + csi("K"), [(1, 1, " ", 0x07)]),
    "ESC [J with no parameter clears the window and homes the cursor": (
        b"abc\r\ndef" + csi("J") + b"x", [(1, 1, "x", 0x07)]),
    "ESC [2J puts the cursor home": (
        csi("5;5H") + csi("2J") + b"x", [(1, 1, "x", 0x07)]),
    "a row scrolled in at the bottom is black, keeping the foreground": (
        csi("0;1;33;44m") + csi("25;1H") + b"bottom\n", [(1, 25, " ", 0x0E)]),
    "the cursor wraps at once after column 80, so 80 characters and CR LF leave an empty row": (
        b"y" * 80 + b"\r\nz", [(1, 3, "z", 0x07)]),
    "a move past the window's edge is ignored, not stopped at the edge": (
        csi("1;75H") + csi("9C") + b"q", [(75, 1, "q", 0x07)]),
    "ESC [s and ESC [u save and restore the position": (
        csi("3;7H") + csi("s") + csi("10;10H") + csi("u") + b"r", [(7, 3, "r", 0x07)]),
    "a malformed sequence is shown without its ESC": (
        ESC + b"x" + csi("5Z"), [(1, 1, "x", 0x07), (2, 1, "[", 0x07), (4, 1, "Z", 0x07)]),
}


def find_helper(build):
    for candidate in (os.path.join(build, "tests", "ansi_screen_dump"), os.path.join(build, "ansi_screen_dump")):
        if os.access(candidate, os.X_OK):
            return candidate
    sys.exit("ansi_screen_dump helper not found under " + build)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    helper = find_helper(sys.argv[1])
    cases = dict(SAME)
    for path in sys.argv[2:]:
        with open(path, "rb") as file:
            cases["file " + path] = file.read()
    failures = 0
    for name, data in cases.items():
        found = differences(console_page(helper, data), pyte_page(data))
        if found:
            failures += 1
            print("DIFFERENT: %s (%d cells)" % (name, len(found)))
            for column, row, mine, theirs in found[:40]:
                print("  column %2d row %2d: console %r %02X, pyte %r %02X" % (column, row, mine[0], mine[1], theirs[0], theirs[1]))
        else:
            print("same: " + name)
    for name, (data, expected_cells) in QUIRKS.items():
        console, reference = console_page(helper, data), pyte_page(data)
        for column, row, character, attribute in expected_cells:
            if cell(console, column, row) != (character, attribute):
                failures += 1
                print("QUIRK LOST: %s: console %r at %d,%d" % (name, cell(console, column, row), column, row))
        if all(cell(reference, c, r) == (ch, a) for c, r, ch, a in expected_cells):
            failures += 1
            print("QUIRK NOT SHOWN: %s: pyte agrees, so the case shows nothing" % name)
        else:
            print("known difference: " + name)
    if failures:
        sys.exit("%d case(s) failed" % failures)


if __name__ == "__main__":
    main()
