"""Callers with different terminals through the stand-in host.

A UTF-8 terminal (a VT100 that does not home the cursor on ESC [2J) must see
the same screen as a CP437 ANSI-BBS terminal does, cell for cell and colour
for colour: the host's log-on probe finds out which terminal called and the
door's line translates for it. A CP437 terminal, and one that does not
answer the probe at all, get the door's bytes exactly as before. The name a
UTF-8 caller types is booked in code page 437.

Usage: standin_utf8.py BUILD_DIR SOURCE_DIR
"""
import concurrent.futures
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from standin_caller import (ROWS, Caller, StandIn, TestFailure, Utf8Terminal, call_log, check,  # noqa: E402
                            screen_complete, screen_problems)

BACK_AT_HOST = "Back at the host: the door ended with exit level 0."
NAME = "J\u00fcrgen \u00c4rger"   # with letters outside ASCII, in every code page
SAYING_ROW = 20                    # picked at random: differs from call to call


def one_call(build, source, terminal, answers):
    """A whole call; returns (caller, the log the door read, the log after)."""
    with tempfile.TemporaryDirectory() as work, StandIn(build, source, work) as standin:
        door_dir = os.path.join(source, "samples", "door")
        caller = Caller(standin.port, terminal=terminal, answers=answers)
        try:
            log_before = call_log(standin.host)
            started = time.monotonic()
            # A letter typed and taken back leaves nothing of itself in the name.
            node = caller.log_in(NAME, typed=NAME[:-1] + "\u00df\b" + NAME[-1])
            logged_on = time.monotonic() - started
            check(node is not None, "every node was busy")
            caller.wait_for(lambda: screen_complete(caller.terminal, door_dir), 10, "the whole screen")
            problems = screen_problems(caller.terminal, door_dir, log_before, NAME)
            check(not problems, "the screen:\n  " + "\n  ".join(problems))
            caller.drawn = cells(caller.terminal)
            caller.drawn_text = caller.terminal.all_text()
            caller.send(b"x")
            caller.wait_for_text(BACK_AT_HOST)
            standin.call_report()
            return caller, log_before, call_log(standin.host), logged_on
        finally:
            caller.close()


def cells(terminal):
    """Every cell but those of the random saying: (character, colour). Taken
    once the door has drawn, before the host's words (whose colour is the
    saying's) follow."""
    return [[(terminal.text_at(column, row, 1), terminal.colour_at(column, row)) for column in range(1, 81)]
            for row in range(1, ROWS + 1) if row != SAYING_ROW]


def template_lines(source):
    with open(os.path.join(source, "samples", "door", "VEMO_RX.ANS"), "rb") as template:
        return [line for line in template.read().split(b"\r\n") if any(byte >= 0x80 for byte in line)]


def booked_name(log_after):
    check(log_after[-1]["name"] == NAME, "the host booked %r, not %r" % (log_after[-1]["name"], NAME))


def main():
    build, source = (os.path.abspath(path) for path in sys.argv[1:3])
    kinds = {"utf-8 terminal": (Utf8Terminal, True), "cp437 terminal": (None, True),
             "silent terminal": (None, False)}
    failed = 0
    results = {}
    with concurrent.futures.ThreadPoolExecutor(len(kinds)) as pool:
        futures = {name: pool.submit(one_call, build, source, kind() if kind else None, answers)
                   for name, (kind, answers) in kinds.items()}
        for name, future in futures.items():
            try:
                results[name] = future.result()
            except TestFailure as failure:
                failed += 1
                print("%-16s FAILED\n  %s" % (name, str(failure).replace("\n", "\n  ")))
    lines = template_lines(source)
    checks = []
    if "utf-8 terminal" in results and "cp437 terminal" in results:
        utf8, cp437 = results["utf-8 terminal"][0], results["cp437 terminal"][0]

        def same_screen():
            different = [(row, column, a, b) for row, (line_a, line_b) in enumerate(
                zip(utf8.drawn, cp437.drawn)) for column, (a, b) in enumerate(zip(line_a, line_b))
                if a != b]
            check(not different,
                  "the UTF-8 caller's screen differs from the CP437 caller's %r:\n%s\n---\n%s"
                  % (different[:5], utf8.drawn_text, cp437.drawn_text))

        def utf8_wire():
            try:
                bytes(utf8.data).decode("utf-8")
            except UnicodeDecodeError as error:
                raise TestFailure("the UTF-8 caller got bytes that are not UTF-8: %s" % error)
            for line in lines:
                check(line.decode("cp437").encode("utf-8") in utf8.data, "template line not translated: %r" % line)
        checks += [("utf-8 same screen", same_screen), ("utf-8 wire", utf8_wire),
                   ("utf-8 name booked", lambda: booked_name(results["utf-8 terminal"][2]))]
    for name in ("cp437 terminal", "silent terminal"):
        if name in results:
            caller, _, log_after, logged_on = results[name]

            def byte_for_byte(caller=caller, name=name):
                for line in lines:
                    check(line in caller.data, "%s: template line not sent as it is: %r" % (name, line))
                check(b"\x1b[2J\x1b[H" not in caller.data, "%s: the clear got a home it did not ask for" % name)
            checks.append((name + " wire", byte_for_byte))
            checks.append((name + " name booked", lambda log_after=log_after: booked_name(log_after)))
    if "silent terminal" in results:
        checks.append(("silent log-on bounded", lambda: check(results["silent terminal"][3] < 5,
                                                               "a silent terminal waited %.1f s to log on"
                                                               % results["silent terminal"][3])))
    for name, run in checks:
        try:
            run()
            print("%-24s ok" % name)
        except TestFailure as failure:
            failed += 1
            print("%-24s FAILED\n  %s" % (name, str(failure).replace("\n", "\n  ")))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
