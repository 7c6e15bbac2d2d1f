"""Shared pieces of the stand-in host tests: the host_standin process, a
telnet caller with an independent terminal (pyte), and readers of the host's
files.

The caller's terminal is a BBS caller's: 80 x 25, CP437, and ESC [2J clears
the screen and homes the cursor (pyte, a VT100, leaves the cursor where it
was; every BBS terminal homes it, and the door relies on that). A
Utf8Terminal is an ordinary UTF-8 terminal instead: a VT100 that does not
home on ESC [2J. Both answer a cursor-position request (ESC [6n), as real
terminals do; a caller made with answers=False stays silent.
"""
import codecs
import fcntl
import os
import queue
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

import pyte

COLUMNS, ROWS = 80, 25
CALL_LOG_RECORD = 124
DROP_FILE_SIZE = 1704
DROP_TIME_LEFT = (1317, 2)
DROP_USER_NAME = 0

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
# Options this caller performs and lets the host perform: BINARY, ECHO
# (host only), SUPPRESS-GO-AHEAD.
WE_PERFORM = {0, 3}
HOST_MAY_PERFORM = {0, 1, 3}

# pyte colour names -> PC colour numbers (ANSI yellow is the PC's brown).
PC_COLOUR = {"black": 0, "blue": 1, "green": 2, "cyan": 3, "red": 4,
             "magenta": 5, "brown": 6, "white": 7}

CALL_LINE = re.compile(r"node (\d): (.*), exit level (\d+), (\d+) minutes left$")
ATTACH_LINE = re.compile(r"node (\d): watch and steer with: (\S+) (\S+)$")
USAGE_LINE = re.compile(r"node (\d): door peak memory (\d+) KiB, CPU (\d+) ms user \+ (\d+) ms system, (\d+) ms in all$")


class TestFailure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise TestFailure(message)


def run_checks(title, checks):
    """The main of a one-shot e2e script (argv: BUILD_DIR SOURCE_DIR): runs
    checks(build, source, work) in a fresh working folder, prints the
    verdict and returns the exit code."""
    build, source = (os.path.abspath(path) for path in sys.argv[1:3])
    with tempfile.TemporaryDirectory() as work:
        try:
            checks(build, source, work)
        except TestFailure as failure:
            print("FAILED: %s" % failure)
            return 1
    print("%s ok" % title)
    return 0


# ---- the caller's terminal ------------------------------------------------------------

class AnsweringScreen(pyte.Screen):
    """Keeps what the terminal would send back (cursor-position reports)."""
    def __init__(self, *args):
        super().__init__(*args)
        self.answers = []

    def write_process_input(self, data):
        self.answers.append(data)


class BbsScreen(AnsweringScreen):
    def erase_in_display(self, how=0, *args, **kwargs):
        super().erase_in_display(how, *args, **kwargs)
        if how == 2:
            self.cursor_position()


def pc_colour(name, default):
    if name == "default":
        return default
    return PC_COLOUR.get(name, default)


class Terminal:
    encoding = "cp437"

    def __init__(self):
        self.screen = BbsScreen(COLUMNS, ROWS)
        self.stream = pyte.Stream(self.screen)

    def feed(self, data):
        self.stream.feed(data.decode("cp437"))

    def take_answers(self):
        answers, self.screen.answers = self.screen.answers, []
        return "".join(answers).encode(self.encoding)

    def row_text(self, row):
        """Screen row `row` (1-based) as text."""
        line = self.screen.buffer[row - 1]
        return "".join(line[column].data for column in range(COLUMNS))

    def text_at(self, column, row, length):
        return self.row_text(row)[column - 1:column - 1 + length]

    def colour_at(self, column, row):
        """The PC colour number (0..15) of the character at column, row."""
        cell = self.screen.buffer[row - 1][column - 1]
        return pc_colour(cell.fg, 7) | (8 if cell.bold else 0)

    def all_text(self):
        return "\n".join(self.row_text(row) for row in range(1, ROWS + 1))


class Utf8Terminal(Terminal):
    encoding = "utf-8"

    def __init__(self):
        self.screen = AnsweringScreen(COLUMNS, ROWS)
        self.stream = pyte.Stream(self.screen)
        self._decoder = codecs.getincrementaldecoder("utf-8")("replace")

    def feed(self, data):
        self.stream.feed(self._decoder.decode(data))


# ---- the caller ------------------------------------------------------------------------

class Caller:
    """One telnet caller on 127.0.0.1: answers negotiation, undoubles IAC,
    and feeds what the host sends to its own terminal."""

    def __init__(self, port, timeout=10, terminal=None, answers=True):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.terminal = terminal or Terminal()
        self.answers = answers
        self.data = bytearray()      # everything received, telnet taken out
        self.closed = False
        self._state = "data"
        self._command = 0
        self._answered = set()

    def close(self):
        try:
            self.socket.close()
        except OSError:
            pass

    def send(self, data):
        self.socket.sendall(bytes(data).replace(b"\xff", b"\xff\xff"))

    def _decode(self, wire):
        data, replies = bytearray(), bytearray()
        for byte in wire:
            if self._state == "data":
                if byte == IAC:
                    self._state = "iac"
                else:
                    data.append(byte)
            elif self._state == "iac":
                if byte == IAC:
                    data.append(IAC)
                    self._state = "data"
                elif byte in (WILL, WONT, DO, DONT):
                    self._command = byte
                    self._state = "option"
                elif byte == SB:
                    self._state = "sb"
                else:
                    self._state = "data"
            elif self._state == "option":
                replies += self._answer(self._command, byte)
                self._state = "data"
            elif self._state == "sb":
                if byte == IAC:
                    self._state = "sb-iac"
            elif self._state == "sb-iac":
                self._state = "data" if byte == SE else "sb"
        return bytes(data), bytes(replies)

    def _answer(self, command, option):
        if command == WILL:
            reply = DO if option in HOST_MAY_PERFORM else DONT
        elif command == DO:
            reply = WILL if option in WE_PERFORM else WONT
        else:
            return b""
        if (reply, option) in self._answered:
            return b""
        self._answered.add((reply, option))
        return bytes([IAC, reply, option])

    def pump(self, wait):
        """Takes in what arrives within `wait` seconds; False once closed."""
        if self.closed:
            return False
        self.socket.settimeout(max(wait, 0.001))
        try:
            wire = self.socket.recv(65536)
        except socket.timeout:
            return True
        except ConnectionResetError:
            wire = b""
        if not wire:
            self.closed = True
            return False
        data, replies = self._decode(wire)
        if replies:
            self.socket.sendall(replies)
        self.data += data
        self.terminal.feed(data)
        answers = self.terminal.take_answers()
        if answers and self.answers:
            self.send(answers)
        return True

    def wait_for(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        while not predicate():
            left = deadline - time.monotonic()
            if left <= 0:
                raise TestFailure("timed out after %.0f s waiting for %s; the caller got:\n%s"
                                  % (timeout, what, self.terminal.all_text()))
            if not self.pump(min(left, 0.2)) and not predicate():
                raise TestFailure("the connection closed while waiting for %s; the caller got:\n%s"
                                  % (what, self.terminal.all_text()))

    def wait_for_text(self, text, timeout=10):
        needle = text.encode(self.terminal.encoding)
        self.wait_for(lambda: needle in self.data, timeout, repr(text))

    def wait_closed(self, timeout):
        deadline = time.monotonic() + timeout
        while not self.closed:
            if time.monotonic() > deadline:
                raise TestFailure("the host did not hang up within %.0f s" % timeout)
            self.pump(0.2)

    def log_in(self, name, timeout=10, typed=None):
        """Gives the name (as `typed`, when the keys differ from it); returns
        the node, or None when every node is busy."""
        self.wait_for_text("What is your name? ", timeout)
        self.send((typed or name).encode(self.terminal.encoding) + b"\r\n")
        self.wait_for(lambda: b"you are on node" in self.data or b"Every node is busy" in self.data,
                      timeout, "a node")
        found = re.search(rb"you are on node (\d)\.", bytes(self.data))
        return int(found.group(1)) if found else None


# ---- the host --------------------------------------------------------------------------

class StandIn:
    """host_standin on a free port with a fresh host directory made from the
    sample's; its standard output is collected line by line. `environment`
    adds variables for the host and so for its doors; `door_dir` is where the
    doors run (default: the sample's, which they must not write to)."""

    def __init__(self, build, source, work, extra_args=(), clock=None, text_files=None, stderr=None,
                 environment=None, door_dir=None):
        self.host = os.path.join(work, "host")
        shutil.copytree(os.path.join(source, "samples", "host"), self.host,
                        ignore=shutil.ignore_patterns("src", "PCEDOOR.DA*", "EXPRESS.CF*"))
        for name, content in (text_files or {}).items():
            with open(os.path.join(self.host, name), "wb") as out:
                out.write(content)
        extra_environment = environment
        environment = dict(os.environ)
        environment.pop("MORVAK_CLOCK", None)
        if clock:
            environment["MORVAK_CLOCK"] = clock
        environment.update(extra_environment or {})
        self.process = subprocess.Popen(
            [os.path.join(build, "host_standin"), "--host", self.host,
             "--door-dir", door_dir or os.path.join(source, "samples", "door"),
             "--door", os.path.join(build, "vemo_rx"), "--port", "0", "--usage", *extra_args],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=stderr, env=environment, text=True)
        self.lines = queue.Queue()
        self.consoles = {}
        threading.Thread(target=self._collect, daemon=True).start()
        first = self.next_line(10)
        found = re.search(r"port (\d+)$", first)
        check(found is not None, "host_standin did not say where it listens: %r" % first)
        self.port = int(found.group(1))

    def _collect(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def next_line(self, timeout):
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise TestFailure("host_standin said nothing for %.0f s" % timeout)
        check(line is not None, "host_standin ended early (code %s)" % self.process.poll())
        return line

    def call_report(self, timeout=15):
        """The next call's "node N: NAME, exit level L, M minutes left" line and
        its usage line: (node, name, level, minutes, peak KiB, CPU ms). The
        lines that tell how to attach to a node's console are kept aside in
        `consoles` (node: socket path)."""
        line = self.next_line(timeout)
        while ATTACH_LINE.match(line):
            attach = ATTACH_LINE.match(line)
            self.consoles[int(attach.group(1))] = attach.group(3)
            line = self.next_line(timeout)
        call = CALL_LINE.match(line)
        check(call is not None, "not a call report: %r" % line)
        usage = USAGE_LINE.match(self.next_line(timeout))
        check(usage is not None and usage.group(1) == call.group(1), "no usage line for %r" % line)
        return (int(call.group(1)), call.group(2), int(call.group(3)), int(call.group(4)),
                int(usage.group(2)), int(usage.group(3)) + int(usage.group(4)))

    def next_console(self, timeout=10):
        """The socket path of the next call's console, from its "watch and
        steer with" line."""
        line = self.next_line(timeout)
        attach = ATTACH_LINE.match(line)
        check(attach is not None, "not a console line: %r" % line)
        self.consoles[int(attach.group(1))] = attach.group(3)
        return attach.group(3)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        # Stopped as a sysop would, so its callers' processes and doors end
        # too; killed only when it does not stop.
        self.stop()


# ---- the host's files, read as a DOS program sharing them would --------------------------

# The platform's DOS sharing is kept as open-file-description locks on marker
# bytes far past the data: "has read", "has write", "denies read", "denies
# write". A reader that opens for reading with deny-write takes "has read" and
# "denies write", then backs off when another open holds "has write" or
# "denies read".
MARKER_BASE = 0x7FFFFFFFFFFF0000
HAS_READ, HAS_WRITE, DENIES_READ, DENIES_WRITE = range(4)


def _flock(kind, marker, length=1):
    return struct.pack("hh4xqqi4x", kind, os.SEEK_SET, MARKER_BASE + marker, length, 0)


def _other_holds(fd, marker):
    answer = fcntl.fcntl(fd, fcntl.F_OFD_GETLK, _flock(fcntl.F_WRLCK, marker))
    return struct.unpack("hh4xqqi4x", answer)[0] != fcntl.F_UNLCK


def read_shared(path, attempts=400):
    """The whole file, read under deny-write as the door reads host files;
    None when it does not exist."""
    for _ in range(attempts):
        try:
            fd = os.open(path, os.O_RDONLY)
        except FileNotFoundError:
            return None
        try:
            fcntl.fcntl(fd, fcntl.F_OFD_SETLK, _flock(fcntl.F_RDLCK, HAS_READ))
            fcntl.fcntl(fd, fcntl.F_OFD_SETLK, _flock(fcntl.F_RDLCK, DENIES_WRITE))
            if not (_other_holds(fd, HAS_WRITE) or _other_holds(fd, DENIES_READ)):
                chunks = []
                while True:
                    chunk = os.read(fd, 65536)
                    if not chunk:
                        return b"".join(chunks)
                    chunks.append(chunk)
        finally:
            os.close(fd)
        time.sleep(0.005)
    raise TestFailure("could not open %s under deny-write" % path)


def text_field(record, offset, size):
    length = record[offset]
    check(length < size, "text field at %d claims %d characters in %d bytes" % (offset, length, size))
    return record[offset + 1:offset + 1 + length].decode("cp437")


def call_log(host):
    """The records of LASTCALL.DAT; every one must be whole and well formed."""
    data = read_shared(os.path.join(host, "LASTCALL.DAT")) or b""
    check(len(data) % CALL_LOG_RECORD == 0, "LASTCALL.DAT is torn: %d bytes" % len(data))
    records = []
    for start in range(0, len(data), CALL_LOG_RECORD):
        record = data[start:start + CALL_LOG_RECORD]
        records.append({"number": record[0], "name": text_field(record, 1, 31),
                        "second": text_field(record, 32, 31), "third": text_field(record, 72, 18)})
    return records


def drop_file(host, node):
    data = read_shared(os.path.join(host, "PCEDOOR.DA%d" % node))
    check(data is not None and len(data) == DROP_FILE_SIZE,
          "drop file of node %d is torn or missing: %s bytes" % (node, None if data is None else len(data)))
    return data


def time_left(drop):
    offset, size = DROP_TIME_LEFT
    return int.from_bytes(drop[offset:offset + size], "little")


# ---- what the door should draw -------------------------------------------------------------

def strip_pipe_codes(text):
    return re.sub(r"\|[0-9]{2}", "", text)


def door_layout(door_dir):
    lines = open(os.path.join(door_dir, "VEMO_RX.CFG"), encoding="cp437").read().splitlines()
    number = lambda line: int(line[:2].strip() or 0)
    return {"base_row": number(lines[4]), "name_column": number(lines[5]),
            "second_column": number(lines[6]), "flag_column": number(lines[8])}


def sayings(door_dir):
    lines = open(os.path.join(door_dir, "VEMO_RX.DAT"), encoding="cp437").read().splitlines()
    return [strip_pipe_codes(line[:50]) for line in lines[:10]]


def screen_problems(terminal, door_dir, records, caller_name):
    """What is wrong with the caller's screen, given the call log the door
    read: banner, the ten newest rows (own entries dark grey), one saying."""
    layout = door_layout(door_dir)
    problems = []
    banner = terminal.row_text(1).rstrip()
    if not (banner.startswith("( ") and banner.endswith(" )") and terminal.colour_at(1, 1) == 5
            and terminal.colour_at(3, 1) == 15):
        problems.append("no banner on the top line: %r" % banner)
    newest = records[-10:]
    for index, record in enumerate(newest, start=1):
        row = layout["base_row"] - index
        name = record["name"][:20]
        shown = terminal.text_at(layout["name_column"], row, len(name))
        if shown != name:
            problems.append("row %d shows %r, not %r" % (row, shown, name))
            continue
        second = record["second"][:20]
        if terminal.text_at(layout["second_column"], row, len(second)) != second:
            problems.append("row %d lacks %r" % (row, second))
        if name:
            own = name == caller_name
            colour = terminal.colour_at(layout["name_column"], row)
            if own and colour != 8:
                problems.append("own entry %r on row %d is colour %d, not dark grey" % (name, row, colour))
            if not own and colour == 8:
                problems.append("%r on row %d is dark grey but is not the caller" % (name, row))
        if terminal.text_at(layout["flag_column"], row, 1) not in ("d", "_"):
            problems.append("row %d has no flags" % row)
    saying = terminal.text_at(16, 20, 50).rstrip()
    if saying not in [line.rstrip() for line in sayings(door_dir)]:
        problems.append("row 20 holds no saying of VEMO_RX.DAT: %r" % saying)
    return problems


def screen_complete(terminal, door_dir):
    """The saying at row 20 is the last thing the door draws."""
    saying = terminal.text_at(16, 20, 50).rstrip()
    return bool(saying) and saying in [line.rstrip() for line in sayings(door_dir)]
