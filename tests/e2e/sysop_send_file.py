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
from zmodem_interop import (Failure, TelnetRelay, check_received, escape_dense, make_files,  # noqa: E402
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

    def __init__(self, connection, directory):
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


def send_file(standin, door_dir, received_dir, cancel, name=NAME):
    """Alt-Z with the file's name; with `cancel` the sysop presses Esc once
    the window shows the file, while the sender waits for rz."""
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
            receiver = HeldReceiver(caller.socket, received_dir)
            viewer.send(b"\r")
            viewer.wait_for(lambda: window_row(viewer) is not None, 15, "the transfer window")
            # rz's first answer lets the sender open the file; the next waits
            # until the window shows the file.
            viewer.wait_for(lambda: receiver.headers_held() > 0, 15, "rz's first answer")
            receiver.allow_headers()
            top = window_row(viewer)
            size = len(FILES[0][1])
            viewer.wait_for(lambda: viewer.screen.display[top + 1].startswith(" FileName-: SEND.BIN ")
                            and "%8d Bytes" % size in viewer.screen.display[top + 3], 15,
                            "the file's name and size in the window")
            if cancel:
                viewer.send(b"\x1b")
                receiver.finish(succeeds=False)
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
    with StandIn(build, source, work, environment={"MORVAK_DRIVES": "D=%s" % files_dir, "TZ": "UTC"}) as standin:
        for cancel in (False, True):
            received = os.path.join(received_dir, "cancelled" if cancel else "sent")
            os.makedirs(received)
            send_file(standin, door_dir, received, cancel)
    # A Linux sysop types the file's Linux path: with no drives mapped it is
    # the file itself.
    received = os.path.join(received_dir, "linux path")
    os.makedirs(received)
    second = os.path.join(work, "second")
    os.makedirs(second)
    with StandIn(build, source, second, environment={"TZ": "UTC"}) as standin:
        send_file(standin, door_dir, received, False, name=os.path.join(files_dir, "SEND.BIN"))


if __name__ == "__main__":
    sys.exit(run_checks("sysop send file", sysop_send_file))
