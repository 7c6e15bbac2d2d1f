"""The sysop's side of a real door, steered from a console viewer while a
telnet caller is on the line, both screens read through independent
terminals (pyte).

- Every status page F1..F9 on the viewer, cell for cell with its colours;
  F10; the level and minutes changed in place on page 2; the kill-user
  marker, its two-second sweep at most one bell at the viewer; nothing of
  the bar or the tones on the caller's line.
- Shift-End on the emulated VGA: 50 rows (the chat below reaches row 30
  without scrolling), the bar drawn again, and back to 25.
- Chat: the CHATSTART and CHATEND screens, the sysop's keys in yellow and
  the caller's in light cyan on both screens, Backspace from the caller,
  Enter from the sysop, Esc from the caller.
- Alt-Q: the caller's texts and the countdown over a second, exit level 1;
  Alt-L with the LOCKOUT screen and Alt-H hang up with level 0.

Usage: sysop_console.py BUILD_DIR SOURCE_DIR
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pyte  # noqa: E402
from console_viewers import Viewer, caller_and_viewer, pc_colour  # noqa: E402
from standin_caller import COLUMNS, StandIn, check, run_checks  # noqa: E402

VIEWER_ROWS = 50
BLACK, RED, YELLOW, LIGHT_CYAN, LIGHT_RED, LIGHT_GREY = 0, 4, 14, 11, 12, 7

F_KEYS = [b"\x1bOP", b"\x1bOQ", b"\x1bOR", b"\x1bOS", b"\x1b[15~", b"\x1b[17~", b"\x1b[18~", b"\x1b[19~",
          b"\x1b[20~", b"\x1b[21~"]
SHIFT_PAGE_UP, SHIFT_UP, SHIFT_END, SHIFT_DELETE = b"\x1b[5;2~", b"\x1b[1;2A", b"\x1b[1;2F", b"\x1b[3;2~"
DIAMOND = "\u2666"
ALT_C, ALT_Q, ALT_L, ALT_H = b"\x1bc", b"\x1bq", b"\x1bl", b"\x1bh"

CHAT_START = b"\x1b[0;1;35m*** Chatting with the sysop ***\r\n"
CHAT_END = b"\x1b[0;37m*** Back in the door ***\r\n"
LOCKOUT = b"\x1b[0;1;31mYou are locked out.\r\n"


def field(text, width):
    return (text + " " * width)[:width]


def number(value, width):
    return str(value).rjust(width)


def pages(name, level, minutes):
    """The bar's rows of each page for the stand-in's caller, in the bar's
    own notation ("^" switches to and from the highlight)."""
    rule = "\u2500" * 21
    return {
        1: (" User [^%s^][^%s^]  Vip [ ]" % (field(name, 30), field("Telnet caller", 30)),
            " Comment [^%s^]  Help F5-F8   Chat [ ]" % field("", 45)),
        2: (" LvL [^%s^] UL(#/Mb) [^    0^/^    0^] Posted  [^    0^] Calls [^    0^]" % number(level, 3),
            " Min [^%s^] DL(#/Mb) [^    0^/^    0^] Recived [^    0^] Kill User [ ]" % number(minutes, 3)),
        3: (" UL Week [^%s^]      UL Month [^%s^]      Byte Cred [^%s^]" % ((number(0, 11),) * 3),
            " DL Week [^%s^]      DL Month [^%s^]      File Cred [^%s^]" % ((number(0, 11),) * 3)),
        4: (" Baud rate  [^38400^] Top UL CPS [^   0^] Lastdate [^^] First date [^^]",
            " Lock rate [^ 38400^] Top DL CPS [^   0^] Lasttime [^^] Birthdate  [^^]"),
        5: (" Alt: [^C^]hat    Send [^G^]arbage    [^H^]ang Up    [^Q^]uit Door    Clean [^S^]creen",
            "      [^T^]ype File    [^Z^]end File  [^J^]ump 2 Dos [^L^]ockout"),
        6: (" Shift: [^\u2191^] Inc Time 1 Min    [^\u2192^] Inc Time 5 Min    To Inc Acx 5 [^Page Up^]",
            "        [^\u2193^] Dec Time 1 Min    [^\u2190^] Dec Time 5 Min    To Dec Acx 5 [^Page Down^]"),
        7: (" Shift: [^Insert^] Toggle Vip  User    [^Home^] Will Send Bell To Wpke User Up ;)",
            "        [^Delete^] Toggle Kill User    [^End^]  Toggle 25/43/50 Screen Lines Mode"),
        8: (" [^F1^]..[^F4^] Information  [^F5^] Help: Alt Keys  [^F6^] Help: Arrow/PgUp/PgDn Keys",
            " [^F7^] Help: Ins/Home/Del/End Keys  [^F9^] About Door  [^F10^] Removes The Bar"),
        9: ("", " %s ^MORVAK^ door runtime ^[Version 2.66]^ %s" % (rule, rule)),
    }


def bar_cells(marked):
    """(character, foreground, background) of the 80 cells a bar row gives."""
    cells, high = [], False
    for character in marked:
        if character == "^":
            high = not high
        else:
            cells.append((character, RED if high else BLACK, LIGHT_GREY))
    return (cells + [(" ", BLACK, LIGHT_GREY)] * COLUMNS)[:COLUMNS]


class TallViewer(Viewer):
    """A viewer of 80 x 50, so the door's 50-row mode fits."""

    def __init__(self, path):
        super().__init__(path, report_size=False)
        self.screen = pyte.Screen(COLUMNS, VIEWER_ROWS)
        self.stream = pyte.ByteStream(self.screen)
        self.send(b"\x1b[8;%d;%dt" % (VIEWER_ROWS, COLUMNS))

    def row(self, row):
        return [(cell.data, pc_colour(cell.fg, cell.bold, 7), pc_colour(cell.bg, False, 0))
                for cell in (self.screen.buffer[row - 1][column] for column in range(COLUMNS))]

    def text(self, row):
        return "".join(cell[0] for cell in self.row(row))

    def find(self, text):
        for row in range(1, VIEWER_ROWS + 1):
            if text in self.text(row):
                return row
        return None

    def key(self, data, pause=0.15):
        self.send(data)
        self.pump(pause)


def expect_bar(viewer, rows, what):
    for row, marked in ((1, rows[0]), (2, rows[1])):
        expected = bar_cells(marked)
        viewer.wait_for(lambda r=row, e=expected: viewer.row(r) == e, 10,
                        "%s on row %d (shows %r)" % (what, row, viewer.text(row)))


def caller_text_row(caller, text):
    for row in range(1, 26):
        if text in caller.terminal.row_text(row):
            return row
    return None


def chat_line_colours(caller, viewer, text):
    """The colour of each character of `text` on the caller's and the
    viewer's screens."""
    row = caller_text_row(caller, text)
    column = caller.terminal.row_text(row).index(text) + 1
    on_caller = [caller.terminal.colour_at(column + i, row) for i in range(len(text))]
    row = viewer.find(text)
    column = viewer.text(row).index(text)
    on_viewer = [viewer.row(row)[column + i][1] for i in range(len(text))]
    return on_caller, on_viewer


def pages_chat_and_quit(standin):
    name = "Pat Pages"
    with caller_and_viewer(standin, name, os.path.join(standin.source, "samples", "door"),
                           TallViewer) as (caller, viewer, mark):
        minutes_row = None
        for page in range(1, 10):
            viewer.key(F_KEYS[page - 1])
            if page == 2:
                viewer.wait_for(lambda: viewer.text(2).startswith(" Min ["), 10, "page 2")
                minutes_row = int(viewer.text(2)[6:9])
            expect_bar(viewer, pages(name, 10, minutes_row)[page], "page %d" % page)
        viewer.key(F_KEYS[9])
        viewer.wait_for(lambda: viewer.text(1).strip() == "" and viewer.row(1)[0][2] != LIGHT_GREY, 10,
                        "the bar removed by F10")

        viewer.key(F_KEYS[1])
        viewer.key(SHIFT_PAGE_UP)
        viewer.key(SHIFT_UP)
        expect_bar(viewer, pages(name, 15, minutes_row + 1)[2], "page 2 after Shift-PgUp and Shift-Up")
        # The kill-user sweep: two seconds of tones, at most one bell at the viewer.
        bells = viewer.data.count(b"\x07")
        viewer.key(SHIFT_DELETE)
        viewer.wait_for(lambda: viewer.row(2)[61] == (DIAMOND, LIGHT_RED, LIGHT_GREY), 10,
                        "the kill-user marker (shows %r)" % (viewer.row(2)[61],))
        viewer.key(F_KEYS[2])       # taken only once the sweep is over
        expect_bar(viewer, pages(name, 15, minutes_row + 1)[3], "page 3 after the sweep")
        check(viewer.data.count(b"\x07") - bells <= 1, "the sweep rang the viewer's bell more than once")
        viewer.key(F_KEYS[1])
        viewer.wait_for(lambda: viewer.row(2)[61] == (DIAMOND, LIGHT_RED, LIGHT_GREY), 10,
                        "the kill-user marker on page 2 drawn again")
        check(len(caller.data) == mark, "bar bytes reached the caller: %r" % bytes(caller.data[mark:]))

        # 50 rows: the screen is cleared, the bar drawn again at the top.
        viewer.key(SHIFT_END)
        viewer.wait_for(lambda: viewer.find("VEMO") is None and viewer.text(1).startswith(" LvL ["), 10,
                        "a cleared 50-row screen with the bar")

        viewer.key(ALT_C)
        caller.wait_for(lambda: CHAT_START in caller.data, 10, "CHATSTART")
        viewer.wait_for(lambda: viewer.find("*** Chatting with the sysop ***") is not None, 10, "CHATSTART")
        # Each side's keys are seen on the caller's screen before the other
        # side types: the door reads the viewer and the line in its own order.
        check(caller_text_row(caller, "hi") is None, "\"hi\" is on the caller's screen before the chat")
        viewer.key(b"hi")
        caller.wait_for(lambda: caller_text_row(caller, "hi") is not None, 10, "the sysop's chat text")
        caller.send(b"yo")
        caller.wait_for(lambda: caller_text_row(caller, "hiyo") is not None, 10, "the caller's chat text")
        caller.send(b"\x08")
        caller.wait_for(lambda: caller_text_row(caller, "hiyo") is None, 10, "the caller's Backspace")
        viewer.key(b"!\r")
        caller.wait_for(lambda: caller_text_row(caller, "hiy!") is not None, 10, "the chat line")
        viewer.wait_for(lambda: viewer.find("hiy!") is not None, 10, "the chat line")
        on_caller, on_viewer = chat_line_colours(caller, viewer, "hiy!")
        expected = [YELLOW, YELLOW, LIGHT_CYAN, YELLOW]
        check(on_caller == expected and on_viewer == expected,
              "chat colours: caller %r, viewer %r, not %r" % (on_caller, on_viewer, expected))
        # Down the 50-row screen without scrolling: 28 more lines.
        viewer.key(b"\r" * 28 + b"deep", pause=0.5)
        viewer.wait_for(lambda: (viewer.find("deep") or 0) > 25, 10, "chat below row 25 on the 50-row screen")
        caller.send(b"\x1b")
        caller.wait_for(lambda: CHAT_END in caller.data, 10, "CHATEND after the caller's Esc")
        viewer.wait_for(lambda: viewer.find("*** Back in the door ***") is not None, 10, "CHATEND")

        viewer.key(SHIFT_END)
        viewer.wait_for(lambda: viewer.find("deep") is None and viewer.text(1).startswith(" LvL ["), 10,
                        "25 rows again with the bar")

        before = len(caller.data)
        viewer.key(ALT_Q)
        caller.wait_for(lambda: b"5 " in caller.data[before:], 10, "the countdown")
        started = time.monotonic()
        caller.wait_for(lambda: b"Poff!" in caller.data[before:], 10, "Poff!")
        took = time.monotonic() - started
        report = standin.call_report()
        check(report[2] == 1, "Alt-Q ended the door with level %d" % report[2])
        sent = bytes(caller.data[before:])
        for text in (b"The Sysop is throwing you uut of the door!\r\n",
                     b"Standby as control returns to VEMO Test BBS\r\n", b"5 4 3 2 1 Poff!"):
            check(text in sent, "Alt-Q did not send %r: %r" % (text, sent))
        check(took >= 0.7, "the countdown took %.2f s, not about a second" % took)
        for text in (b"LvL", b"Inc Time", b"MORVAK", b"Removes The Bar"):
            check(text not in caller.data, "bar text %r reached the caller" % text)


def ends_the_call(standin, key, level, shows):
    with caller_and_viewer(standin, "Eve Ending", os.path.join(standin.source, "samples", "door"),
                           TallViewer) as (caller, viewer, mark):
        viewer.key(key)
        report = standin.call_report()
        check(report[2] == level, "%r ended the door with level %d" % (key, report[2]))
        caller.wait_closed(10)
        tail = bytes(caller.data[mark:])
        check(shows in tail, "the caller was not shown %r: %r" % (shows, tail))


def sysop_console(build, source, work):
    # Every door starts its clock at a whole minute, so the minutes left do
    # not tick down while a test reads and changes them.
    with StandIn(build, source, work, clock="2026-12-22 10:15:00",
                 text_files={"CHATSTART.ANS": CHAT_START, "CHATEND.ANS": CHAT_END,
                             "LOCKOUT.ANS": LOCKOUT}) as standin:
        standin.source = source
        pages_chat_and_quit(standin)
        ends_the_call(standin, ALT_L, 0, LOCKOUT)
        ends_the_call(standin, ALT_H, 0, b"")


if __name__ == "__main__":
    sys.exit(run_checks("sysop console", sysop_console))
