"""The sysop sends a file to the caller (Alt-Z) from a real door's console
socket while a telnet caller is on the line; the caller's terminal program
is a telnet relay with Debian's rz behind it.

- The viewer sees the prompt in the bar rows and the name typed into it.
- The transfer window opens on the viewer with the file's name and size
  while rz has not yet answered (the relay holds rz's replies back until
  the viewer shows the window, so the window is seen however fast the
  transfer is), and the screen under it is back once the transfer is over.
- rz receives the file byte for byte with its modification time: the line
  carried nothing but the protocol.
- Esc at the viewer while the window is open cancels the transfer: rz gets
  the cancel sequence and gives up, the window closes.
- With rz's ZRINIT made to give a 16 KB buffer (rz itself offers full
  streaming), rz acknowledges each window; its answers are let through one
  at a time, and the window's Transferred is what rz has acknowledged, never
  more, while its throughput and efficiency stay inside their fields.
- The door runs under TZ=EST5: the file rz writes has the source's
  modification time (the ZFILE date is UTC).
- The door goes on waiting afterwards: a key typed at the viewer ends the
  call with level 0.

Usage: sysop_send_file.py BUILD_DIR SOURCE_DIR
"""
import os
import re
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_viewers import BACK_AT_HOST, caller_and_viewer, caller_cells, first_difference  # noqa: E402
from standin_caller import StandIn, TestFailure, check, run_checks  # noqa: E402
from zmodem_interop import (Failure, TelnetRelay, check_received, crc16, escape_dense, make_files,  # noqa: E402
                            random_bytes)

ALT_Z = b"\x1bz"
SEND_PROMPT = "[ Enter path & filename of the file to send, Esc=Quit ]"
FILL = "\u00b7"        # the input field's fill character (CP437 250)
NAME = "D:\\SEND.BIN"
FILES = [("SEND.BIN", random_bytes(150_000, 7) + escape_dense(3000))]
RECEIVER_SECONDS = 60
# A hex header as rz sends it: ZPAD ZPAD ZDLE "B", type and four bytes with
# the CRC in hex, CR LF (LF maybe with the high bit) and perhaps an XON.
HEX_HEADER = re.compile(rb"\*\*\x18B[0-9a-fA-F]{14}\r[\n\x8a]\x11?")
ZRINIT, ZACK = 1, 3
WINDOW = 16384


class Recording:
    """The relay's side towards rz, keeping what the caller's line brought."""

    def __init__(self, inner):
        self.inner = inner
        self.data = bytearray()
        self.lock = threading.Lock()

    def sendall(self, data):
        with self.lock:
            self.data += data
        self.inner.sendall(data)

    def recv(self, size):
        return self.inner.recv(size)

    def shutdown(self, how):
        self.inner.shutdown(how)

    def received(self):
        with self.lock:
            return bytes(self.data)


class HeldReceiver:
    """rz on one end of a socket pair whose other end the telnet relay
    serves. What rz sends back is held: `allow_headers` lets the headers it
    has sent so far through (whole headers only, so the sender never waits
    on half of one), `release` everything from then on."""

    def __init__(self, connection, directory, window=0):
        self.window = window         # a buffer size written into rz's ZRINIT
        ours, theirs = socket.socketpair()
        self.theirs = theirs
        self.line = Recording(ours)
        TelnetRelay(connection, self.line)
        replies_in, replies_out = os.pipe()
        self.process = subprocess.Popen(["rz", "-q"], cwd=directory, stdin=theirs.fileno(), stdout=replies_out,
                                        stderr=subprocess.PIPE)
        os.close(replies_out)
        self.lock = threading.Condition()
        self.held = bytearray()
        self.passable = 0            # bytes of `held` that may go now
        self.released = False
        self.ended = False           # rz has closed its output
        threading.Thread(target=self._read, args=(replies_in,), daemon=True).start()
        threading.Thread(target=self._forward, daemon=True).start()

    def _read(self, replies):
        while True:
            data = os.read(replies, 65536)
            with self.lock:
                if not data:
                    self.ended = True
                    self.lock.notify_all()
                    break
                self.held += data
                if self.released:
                    self.passable = len(self.held)
                self.lock.notify_all()
        os.close(replies)

    def _forward(self):
        while True:
            with self.lock:
                self.lock.wait_for(lambda: self.passable > 0 or (self.ended and self.released))
                data = bytes(self.held[:self.passable])
                del self.held[:self.passable]
                self.passable = 0
                if not data and self.ended:
                    break
            try:
                self.theirs.sendall(data)
            except OSError:
                break

    def headers_held(self):
        with self.lock:
            return len(HEX_HEADER.findall(bytes(self.held)))

    def allow_headers(self):
        with self.lock:
            ends = [found.end() for found in HEX_HEADER.finditer(bytes(self.held))]
            self.passable = max([self.passable] + ends)
            self.lock.notify_all()

    def next_header(self):
        """(type, position) of the first whole header not yet let through,
        or None."""
        with self.lock:
            found = HEX_HEADER.search(bytes(self.held), self.passable)
            if found is None:
                return None
            digits = bytes.fromhex(found.group()[4:14].decode())
            return digits[0], int.from_bytes(digits[1:5], "little")

    def allow_next_header(self):
        """Lets the next whole header through (a ZRINIT given the window);
        returns its (type, position)."""
        with self.lock:
            found = HEX_HEADER.search(bytes(self.held), self.passable)
            digits = bytes.fromhex(found.group()[4:14].decode())
            if digits[0] == ZRINIT and self.window:
                body = bytes([ZRINIT, self.window & 0xFF, self.window >> 8, 0, digits[4]])
                header = (body + crc16(body).to_bytes(2, "big")).hex().encode()
                self.held[found.start() + 4:found.start() + 18] = header
            self.passable = found.end()
            self.lock.notify_all()
            return digits[0], int.from_bytes(digits[1:5], "little")

    def release(self):
        with self.lock:
            self.released = True
            self.passable = len(self.held)
            self.lock.notify_all()

    def finish(self, succeeds=True):
        try:
            self.process.wait(RECEIVER_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise TestFailure("rz did not end")
        said = self.process.stderr.read().decode(errors="replace")
        check((self.process.returncode == 0) == succeeds, "rz ended with %d: %s" % (self.process.returncode, said))


def window_row(viewer):
    """The screen row (0-based) of the transfer window's top, or None."""
    for row, text in enumerate(viewer.screen.display):
        if text.rstrip().endswith("[DownLoading]-"):
            return row
    return None


def window_figures(viewer, top):
    """The window's Transferred count, and its throughput and efficiency
    rows from the value to the end of the label."""
    transferred = viewer.screen.display[top + 4][37:45]
    return transferred, viewer.screen.display[top + 3][68:77], viewer.screen.display[top + 4][68:75]


def check_figures_fit(viewer, top):
    _, throughput, efficiency = window_figures(viewer, top)
    check(re.fullmatch(r" *\d+[kMG]? CPS", throughput) and len(throughput) == 9,
          "the throughput runs out of its field: %r" % throughput)
    check(re.fullmatch(r" *\d+[kMG]? %", efficiency) and len(efficiency) == 7,
          "the efficiency runs out of its field: %r" % efficiency)


def follow_windows(viewer, receiver, top, size):
    """rz's answers one at a time: while an acknowledgement is held the
    window counts no more than rz has acknowledged, and once it is let
    through it counts that much."""
    acknowledged = 0
    while True:
        viewer.wait_for(lambda: receiver.next_header() is not None, 15, "rz's next answer")
        transferred, _, _ = window_figures(viewer, top)
        check(transferred.strip().isdigit() and int(transferred) <= acknowledged,
              "the window counts %r while rz has acknowledged %d" % (transferred, acknowledged))
        check_figures_fit(viewer, top)
        kind, position = receiver.allow_next_header()
        if kind == ZACK:
            acknowledged = position
            viewer.wait_for(lambda: window_figures(viewer, top)[0] == "%8d" % acknowledged, 15,
                            "the window counting the %d bytes rz acknowledged" % acknowledged)
        elif kind == ZRINIT and acknowledged > 0:
            break       # the answer to ZEOF: the file is done
    check(acknowledged >= size - WINDOW, "rz acknowledged only %d bytes in windows" % acknowledged)
    receiver.release()


def send_file(standin, door_dir, received_dir, cancel, window=0, name=NAME):
    """Alt-Z with the file's name; with `cancel` the sysop presses Esc once
    the window shows the file, while the sender waits for rz; with `window`
    rz's answers are let through one by one and the window's figures
    checked against them."""
    receiver = None
    with caller_and_viewer(standin, "Zoe Zmodem", door_dir) as (caller, viewer, _):
        try:
            viewer.wait_for(lambda: first_difference(viewer.cells(), caller_cells(caller)) is None, 10,
                            "the caller's screen")
            under = viewer.screen.display[2:]

            viewer.send(ALT_Z)
            viewer.wait_for(lambda: SEND_PROMPT in viewer.screen.display[0], 10, "the send prompt")
            viewer.send(name.encode())
            viewer.wait_for(lambda: viewer.screen.display[1].startswith(" [" + name + FILL), 10, "the typed name")

            # The caller's terminal program takes the line over: the door sends
            # nothing while the prompt is open.
            caller.socket.settimeout(None)
            receiver = HeldReceiver(caller.socket, received_dir, window)
            viewer.send(b"\r")
            viewer.wait_for(lambda: window_row(viewer) is not None, 15, "the transfer window")
            # rz's first answer lets the sender open the file; the next waits
            # until the window shows the file.
            viewer.wait_for(lambda: receiver.headers_held() > 0, 15, "rz's first answer")
            if window:
                receiver.allow_next_header()
            else:
                receiver.allow_headers()
            top = window_row(viewer)
            size = len(FILES[0][1])
            viewer.wait_for(lambda: viewer.screen.display[top + 1].startswith(" FileName-: SEND.BIN ")
                            and "%8d Bytes" % size in viewer.screen.display[top + 3], 15,
                            "the file's name and size in the window")
            if cancel:
                viewer.send(b"\x1b")
                receiver.finish(succeeds=False)
            elif window:
                follow_windows(viewer, receiver, top, size)
                receiver.finish()
                try:
                    check_received(FILES, received_dir)
                except Failure as failure:
                    raise TestFailure(str(failure))
            else:
                receiver.release()
                receiver.finish()
                try:
                    check_received(FILES, received_dir)
                except Failure as failure:
                    raise TestFailure(str(failure))
            viewer.wait_for(lambda: viewer.screen.display[2:] == under, 15, "the screen as it was under the window")

            viewer.send(b"x")
            report = standin.call_report()
            check(report[2] == 0, "the viewer's key ended the door with level %d" % report[2])
            # Nothing but the protocol on the line: from the receiver's start
            # ("rz" and CR, then the first header) to the sender's "OO", then
            # the host again.
            deadline = time.monotonic() + 15
            while BACK_AT_HOST not in receiver.line.received():
                check(time.monotonic() < deadline, "the host's text after the door did not come")
                time.sleep(0.01)
            line = receiver.line.received()
            protocol = line[:line.index(b"\r\n" + BACK_AT_HOST)]
            ending = b"\x18" * 8 + b"\x08" * 10 if cancel else b"OO"
            check(protocol.startswith((b"rz\r**\x18B", b"**\x18B")) and protocol.endswith(ending),
                  "the caller's line carried more than the protocol: it began %r and ended %r"
                  % (protocol[:40], protocol[-40:]))
        finally:
            if receiver is not None and receiver.process.poll() is None:
                receiver.process.kill()
                receiver.process.wait()


def sysop_send_file(build, source, work):
    door_dir = os.path.join(source, "samples", "door")
    files_dir, received_dir = os.path.join(work, "files"), os.path.join(work, "received")
    make_files(files_dir, FILES)
    # Five hours west of UTC: the file's date must still reach rz as UTC.
    with StandIn(build, source, work, environment={"MORVAK_DRIVES": "D=%s" % files_dir, "TZ": "EST5"}) as standin:
        for what, cancel, window in (("sent", False, 0), ("cancelled", True, 0), ("windows", False, WINDOW)):
            received = os.path.join(received_dir, what)
            os.makedirs(received)
            send_file(standin, door_dir, received, cancel, window)
    # A Linux sysop types the file's Linux path: with no drives mapped it is
    # the file itself.
    received = os.path.join(received_dir, "linux path")
    os.makedirs(received)
    second = os.path.join(work, "second")
    os.makedirs(second)
    with StandIn(build, source, second, environment={"TZ": "EST5"}) as standin:
        send_file(standin, door_dir, received, False, name=os.path.join(files_dir, "SEND.BIN"))


if __name__ == "__main__":
    sys.exit(run_checks("sysop send file", sysop_send_file))
