"""zmodem_send against receivers no one here wrote: Debian's rz (lrzsz) and
the zmodem.js library (driven by zmodem_js_receiver.js), over a socket pair,
a pty, TCP loopback and a telnet call through host_standin, through the
emulated UART and through the resident FOSSIL driver; then a table of faults
made by a relay between zmodem_send and rz.

Every received file must equal the sent one byte for byte and carry its
modification time. Cases run side by side to keep the wall time short.

Usage: zmodem_interop.py BUILD_DIR SOURCE_DIR
"""
import concurrent.futures
import os
import pty
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tty

BUILD, SOURCE = sys.argv[1], sys.argv[2]
SEND = os.path.join(BUILD, "zmodem_send")
NODE_MODULES = os.path.join(SOURCE, "build", "node", "node_modules")
JS_RECEIVER = os.path.join(SOURCE, "tests", "e2e", "zmodem_js_receiver.js")
STAMP = 1_600_000_000          # an even second: DOS dates keep two-second steps
CASE_SECONDS = 300


def sanitized_build():
    try:
        with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
            return "MORVAK_SANITIZE:BOOL=ON" in cache.read()
    except OSError:
        return False

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240


class Failure(Exception):
    pass


# ---- the files ------------------------------------------------------------------------------

def escape_dense(size):
    """Bytes a sender must escape, alone, doubled and after "@"."""
    pattern = bytes([24, 17, 19, 145, 147, 16, 144, 64, 13, 64, 141, 255, 127, 152, 24, 24, 0, 13])
    return (pattern * (size // len(pattern) + 1))[:size]


def make_files(directory, file_set):
    """file_set: a list of (NAME, bytes). Files get the fixed stamp."""
    os.makedirs(directory, exist_ok=True)
    for name, data in file_set:
        path = os.path.join(directory, name)
        with open(path, "wb") as out:
            out.write(data)
        os.utime(path, (STAMP, STAMP))


def random_bytes(size, seed):
    return random.Random(seed).randbytes(size)


SIZES = [0, 1, 1023, 1024, 1025, 8192, 8193]
FULL_SET = [("F%05d.BIN" % size, random_bytes(size, size)) for size in SIZES] + [("DENSE.ESC", escape_dense(20000))]
SMALL_SET = [("F01025.BIN", random_bytes(1025, 1)), ("F08193.BIN", random_bytes(8193, 2)),
             ("DENSE.ESC", escape_dense(5000))]
BIG_SET = [("BIG.RND", random_bytes(32 << 20, 32))]


def check_received(file_set, received_dir):
    for name, data in file_set:
        path = os.path.join(received_dir, name.lower())
        if not os.path.exists(path):
            raise Failure("%s not received (have %s)" % (name, sorted(os.listdir(received_dir))))
        with open(path, "rb") as got:
            if got.read() != data:
                raise Failure("%s differs" % name)
        mtime = int(os.stat(path).st_mtime)
        if mtime != STAMP:
            raise Failure("%s has modification time %d, not %d" % (name, mtime, STAMP))


# ---- the programs -----------------------------------------------------------------------------

def start_receiver(kind, directory, stdin, stdout):
    if kind == "rz":
        return subprocess.Popen(["rz", "-q"], cwd=directory, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE)
    # zmodem.js gets the line under the descriptor number it has here. (Moving
    # it to a fixed number in the child would need descriptor 3 open here at
    # the moment of the fork, which cases running side by side do not keep.)
    environment = dict(os.environ, NODE_PATH=NODE_MODULES)
    return subprocess.Popen(["node", JS_RECEIVER, directory, str(stdin)], cwd=directory, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=environment,
                            pass_fds=[stdin])


# The sender runs five hours west of UTC: the receivers must still set the
# files' own (UTC) modification time.
SENDER_ZONE = "EST5"


def start_sender(masks, line, fossil=False, fd=None, cwd=None):
    environment = dict(os.environ, TZ=SENDER_ZONE, MORVAK_MACHINE="COM1=3F8,4,16550A,line=" + line)
    command = [SEND] + (["--fossil"] if fossil else []) + masks
    if fd is None:
        return subprocess.Popen(command, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, env=environment, cwd=cwd)
    # The line "fd:3,3" names the descriptor `fd` under the number it has here.
    environment["MORVAK_MACHINE"] = environment["MORVAK_MACHINE"].replace("fd:3,3", "fd:%d,%d" % (fd, fd))
    return subprocess.Popen(command, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, env=environment, cwd=cwd,
                            pass_fds=[fd])


def finish(process, what):
    try:
        process.wait(CASE_SECONDS)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise Failure("%s did not end" % what)
    said = process.stderr.read()
    if isinstance(said, bytes):
        said = said.decode(errors="replace")
    if what == "host_standin":
        # The door's exit level is in the call report.
        report = process.stdout.read()
        level = 0 if "exit level 0," in report else 1
        return (level if process.returncode == 0 else process.returncode), report + said
    return process.returncode, said


# ---- the paths --------------------------------------------------------------------------------

def over_socketpair(kind, masks, received, fossil, line="fd:3,3"):
    ours, theirs = socket.socketpair()
    receiver = start_receiver(kind, received, theirs.fileno(), theirs.fileno())
    sender = start_sender(masks, line, fossil, ours.fileno())
    ours.close()
    theirs.close()
    return sender, receiver


def over_utf8_socketpair(kind, masks, received, fossil):
    """A line that translates for a UTF-8 caller: the transfer must switch it
    to binary, or every byte from 80h up would arrive as two or three."""
    return over_socketpair(kind, masks, received, fossil, "fd:3,3,utf8")


def over_pty(kind, masks, received, fossil):
    """The receiver on a terminal's side of a pty, as when it runs in a
    terminal window; the sender holds the master."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    receiver = start_receiver(kind, received, slave, slave)
    sender = start_sender(masks, "fd:3,3", fossil, master)
    os.close(slave)
    # The master stays open here until the receiver is done: a pty whose
    # master closes throws away what the terminal side has not read yet.
    return sender, receiver, [master]


def over_tcp(kind, masks, received, fossil):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    sender = start_sender(masks, "tcp:127.0.0.1:%d" % port, fossil)
    listener.settimeout(20)
    connection, _ = listener.accept()
    listener.close()
    receiver = start_receiver(kind, received, connection.fileno(), connection.fileno())
    connection.close()
    return sender, receiver


class TelnetRelay:
    """The caller's terminal program: a telnet client towards the host (it
    agrees to BINARY and SUPPRESS-GO-AHEAD, undoubles IAC on the way in and
    doubles it on the way out) with a plain receiver behind it."""

    def __init__(self, connection, inner):
        self.connection, self.inner = connection, inner
        self.state = "data"
        threading.Thread(target=self.inward, daemon=True).start()
        threading.Thread(target=self.outward, daemon=True).start()

    def answer(self, command, option):
        if command == WILL:
            return bytes([IAC, DO if option in (0, 1, 3) else DONT, option])
        if command == DO:
            return bytes([IAC, WILL if option in (0, 3) else WONT, option])
        return b""

    def inward(self):
        command = 0
        while True:
            try:
                wire = self.connection.recv(65536)
            except OSError:
                wire = b""
            if not wire:
                break
            data, replies = bytearray(), bytearray()
            for byte in wire:
                if self.state == "data":
                    if byte == IAC:
                        self.state = "iac"
                    else:
                        data.append(byte)
                elif self.state == "iac":
                    if byte == IAC:
                        data.append(IAC)
                        self.state = "data"
                    elif byte in (WILL, WONT, DO, DONT):
                        command, self.state = byte, "option"
                    else:
                        self.state = "sb" if byte == SB else "data"
                elif self.state == "option":
                    replies += self.answer(command, byte)
                    self.state = "data"
                elif self.state == "sb":
                    self.state = "sb-iac" if byte == IAC else "sb"
                else:
                    self.state = "data" if byte == SE else "sb"
            try:
                if replies:
                    self.connection.sendall(bytes(replies))
                if data:
                    self.inner.sendall(bytes(data))
            except OSError:
                break
        try:
            self.inner.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def outward(self):
        while True:
            try:
                data = self.inner.recv(65536)
            except OSError:
                data = b""
            if not data:
                break
            try:
                self.connection.sendall(data.replace(b"\xff", b"\xff\xff"))
            except OSError:
                break
        try:
            self.connection.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def over_telnet(kind, masks, received, fossil, work):
    """A telnet call through host_standin, which starts zmodem_send as its
    door on the call's connection."""
    host = os.path.join(work, "host")
    shutil.copytree(os.path.join(SOURCE, "samples", "host"), host,
                    ignore=shutil.ignore_patterns("src", "PCEDOOR.DA*", "EXPRESS.CF*"))
    door = os.path.join(work, "send_door.sh")
    with open(door, "w") as script:
        script.write("#!/bin/sh\nexec %s %s %s\n" % (SEND, "--fossil" if fossil else "", " ".join("'%s'" % m for m in masks)))
    os.chmod(door, 0o755)
    environment = dict(os.environ, TZ=SENDER_ZONE)
    standin = subprocess.Popen([os.path.join(BUILD, "host_standin"), "--host", host, "--door-dir", work,
                                "--door", door, "--port", "0", "--name", "Zed Modem", "--calls", "1"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=environment, text=True)
    first = standin.stdout.readline()
    port = int(first.rsplit("port", 1)[1])
    connection = socket.create_connection(("127.0.0.1", port), timeout=20)
    connection.settimeout(None)
    ours, theirs = socket.socketpair()
    TelnetRelay(connection, ours)
    receiver = start_receiver(kind, received, theirs.fileno(), theirs.fileno())
    theirs.close()
    return standin, receiver


def run_case(name, kind, path, file_set, fossil=False, mask_of=None):
    work = tempfile.mkdtemp(prefix="zi")
    try:
        source = os.path.join(work, "SRC")
        received = os.path.join(work, "got")
        os.makedirs(received)
        make_files(source, file_set)
        # Names and paths in lower case find the upper-case files.
        masks = [mask_of(source)] if mask_of else [os.path.join(work, "src", "*.*")]
        held = []
        if path == "telnet":
            sender, receiver = over_telnet(kind, masks, received, fossil, work)
        else:
            opener = {"socketpair": over_socketpair, "utf8-socketpair": over_utf8_socketpair, "pty": over_pty,
                      "tcp": over_tcp}[path]
            sender, receiver, *rest = opener(kind, masks, received, fossil)
            held = rest[0] if rest else []
        sent, sender_says = finish(sender, "host_standin" if path == "telnet" else "zmodem_send")
        got, receiver_says = finish(receiver, kind)
        for fd in held:
            os.close(fd)
        if sent != 0 or got != 0:
            raise Failure("sender %d, receiver %d\n%s\n%s" % (sent, got, sender_says, receiver_says))
        check_received(file_set, received)
        return None
    except Failure as failure:
        return "%s: %s" % (name, failure)
    finally:
        shutil.rmtree(work, ignore_errors=True)


# ---- faults: a relay between zmodem_send and rz ---------------------------------------------

class FaultRelay:
    """Moves bytes between the sender and rz; `fault` may change them.
    fault(direction, offset, chunk) returns the bytes to pass on, or None to
    close both sides (a hang-up). direction: "out" from the sender, "in"
    back to it."""

    def __init__(self, sender_end, receiver_end, fault):
        self.ends = {"out": (sender_end, receiver_end), "in": (receiver_end, sender_end)}
        self.fault = fault
        self.closed = threading.Event()
        self.moved = {"out": 0, "in": 0}
        # A fault that writes to the line itself gets the relay before the
        # first byte moves.
        if hasattr(fault, "holder"):
            fault.holder[0] = self
        for direction in self.ends:
            threading.Thread(target=self.move, args=(direction,), daemon=True).start()

    def move(self, direction):
        source, target = self.ends[direction]
        offset = 0
        while not self.closed.is_set():
            try:
                chunk = source.recv(4096)
            except OSError:
                chunk = b""
            if not chunk:
                break
            changed = self.fault(direction, offset, chunk)
            offset += len(chunk)
            self.moved[direction] = offset
            if changed is None:
                self.hang_up()
                return
            try:
                target.sendall(changed)
            except OSError:
                break
        try:
            target.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def hang_up(self):
        self.closed.set()
        for end in (self.ends["out"][0], self.ends["out"][1]):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def flip_at(direction_wanted, *positions):
    """One bit flipped at each wire offset of one direction."""
    def fault(direction, offset, chunk):
        hits = [p for p in positions if direction == direction_wanted and offset <= p < offset + len(chunk)]
        if hits:
            chunk = bytearray(chunk)
            for position in hits:
                chunk[position - offset] ^= 0x01
            chunk = bytes(chunk)
        return chunk
    return fault


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021 if crc & 0x8000 else crc << 1) & 0xFFFF
    return crc


def with_window(fault, size):
    """The receiver's ZRINIT made to give a buffer size, so the sender
    works in windows of `size` bytes (rz always offers full streaming). A
    header cut between two reads is held back until it is whole."""
    state = {"held": b"", "rewritten": 0}
    start = b"**\x18B01"

    def rewrite(header):
        flags = bytes.fromhex(header[4:14].decode())[4]
        body = bytes([1, size & 0xFF, size >> 8, 0, flags])
        digits = (body + crc16(body).to_bytes(2, "big")).hex().encode()
        state["rewritten"] += 1
        return b"**\x18B" + digits

    def windowed(direction, offset, chunk):
        if direction == "in":
            chunk = state["held"] + chunk
            cut = chunk.rfind(b"**\x18B")
            state["held"] = b""
            if cut >= 0 and len(chunk) - cut < 18:
                chunk, state["held"] = chunk[:cut], chunk[cut:]
            parts = chunk.split(start)
            chunk = parts[0] + b"".join(rewrite(start + part[:12]) + part[12:] for part in parts[1:])
        return fault(direction, offset, chunk)
    windowed.state = state
    if hasattr(fault, "holder"):
        windowed.holder = fault.holder
    return windowed


def drop_at(position, count):
    def fault(direction, offset, chunk):
        if direction == "out" and offset <= position < offset + len(chunk):
            start = position - offset
            return chunk[:start] + chunk[start + count:]
        return chunk
    return fault


def stall_at(position, seconds):
    def fault(direction, offset, chunk):
        if direction == "out" and offset <= position < offset + len(chunk):
            time.sleep(seconds)
        return chunk
    return fault


def cancel_at(position):
    """The receiver's side sends its cancel sequence and stops answering."""
    state = {"done": False}

    def fault(direction, offset, chunk):
        if direction == "in" and state["done"]:
            return b""
        if direction == "out" and offset + len(chunk) > position and not state["done"]:
            state["done"] = True
            relay_holder[0].ends["in"][1].sendall(b"\x18" * 8 + b"\x08" * 8)
            return b""
        return b"" if state["done"] else chunk
    relay_holder = [None]
    fault.holder = relay_holder
    return fault


def hang_up_at(position):
    def fault(direction, offset, chunk):
        if direction == "out" and offset + len(chunk) > position:
            return None
        return chunk
    return fault


def duplicate_first_header():
    state = {"done": False}

    def fault(direction, offset, chunk):
        if direction == "in" and not state["done"] and b"\x18B01" in chunk:
            state["done"] = True
            return chunk + chunk
        return chunk
    return fault


def run_fault(name, fault, expect_sent, limit_seconds, size=300_000, fossil=False, kind="rz", line_limit=None):
    work = tempfile.mkdtemp(prefix="zf")
    try:
        file_set = [("FAULT.BIN", random_bytes(size, 77))]
        source = os.path.join(work, "SRC")
        received = os.path.join(work, "got")
        os.makedirs(received)
        make_files(source, file_set)
        sender_end, relay_out = socket.socketpair()
        relay_in, receiver_end = socket.socketpair()
        receiver = start_receiver(kind, received, receiver_end.fileno(), receiver_end.fileno())
        started = time.monotonic()
        sender = start_sender([os.path.join(source, "FAULT.BIN")], "fd:3,3", fossil, sender_end.fileno())
        sender_end.close()
        receiver_end.close()
        relay = FaultRelay(relay_out, relay_in, fault)
        sent, says = finish(sender, "zmodem_send")
        took = time.monotonic() - started
        relay.hang_up()
        try:
            receiver.wait(5)
        except subprocess.TimeoutExpired:
            receiver.kill()
            receiver.wait()
        if took > limit_seconds:
            raise Failure("took %.1f s" % took)
        if line_limit is not None and relay.moved["out"] > line_limit:
            raise Failure("%d bytes on the line for %d" % (relay.moved["out"], size))
        if hasattr(fault, "state") and fault.state["rewritten"] == 0:
            raise Failure("no ZRINIT was given a window")
        if expect_sent:
            if sent != 0:
                raise Failure("not sent: %s" % says)
            check_received(file_set, received)
        elif sent == 0:
            raise Failure("reported as sent")
        return None
    except Failure as failure:
        return "fault %s: %s" % (name, failure)
    finally:
        shutil.rmtree(work, ignore_errors=True)


# ---- hostile receivers: scripted, with zmodem_send on the other end ---------------------------

def hex_header(kind, value):
    body = bytes([kind]) + value.to_bytes(4, "little")
    return b"**\x18B" + (body + crc16(body).to_bytes(2, "big")).hex().encode() + b"\r\x8a\x11"


ZRINIT_CRC32 = hex_header(1, 0x23 << 24)
ZRPOS_ZERO = hex_header(9, 0)


def hostile_receiver(line, answer):
    """A receiver that offers CRC-32 and full streaming, then answers what
    the sender sends through `answer(event)`, where the events are "file"
    (the file information ended), "data" (a data subpacket ended) and "eof"
    (a ZEOF header). ZDLE before h, i, j or k is only ever a subpacket end:
    no escaped byte takes those values."""
    seen = b""
    in_data = False
    while True:
        try:
            chunk = line.recv(65536)
        except OSError:
            return
        if not chunk:
            return
        seen = seen[-8:] + chunk
        replies = b""
        if b"**\x18B00" in seen:
            replies += ZRINIT_CRC32
        for at in range(max(0, len(seen) - len(chunk) - 3), len(seen) - 1):
            pair = seen[at:at + 2]
            if seen[at:at + 4] in (b"*\x18C\x0a", b"*\x18A\x0a"):
                in_data = True
            if seen[at:at + 4] in (b"*\x18C\x04", b"*\x18A\x04"):
                in_data = False
            if seen[at:at + 4] in (b"*\x18C\x0b", b"*\x18A\x0b"):
                replies += answer("eof")
            if pair[0] == 0x18 and pair[1] in b"hijk":
                replies += answer("data" if in_data else "file")
        seen = seen[-8:]
        try:
            if replies:
                line.sendall(replies)
        except OSError:
            return


def run_hostile(name, answer, limit_seconds):
    """zmodem_send must end on its own, with the receiver's lack of
    progress named on standard error and exit status 1."""
    work = tempfile.mkdtemp(prefix="zh")
    try:
        path = os.path.join(work, "H.BIN")
        with open(path, "wb") as out:
            out.write(random_bytes(100_000, 3))
        ours, theirs = socket.socketpair()
        started = time.monotonic()
        sender = start_sender([path], "fd:3,3", False, ours.fileno())
        ours.close()
        threading.Thread(target=hostile_receiver, args=(theirs, answer), daemon=True).start()
        sent, says = finish(sender, "zmodem_send")
        took = time.monotonic() - started
        theirs.close()
        if sent != 1 or "made no progress" not in says:
            raise Failure("exit status %d\n%s" % (sent, says))
        if took > limit_seconds:
            raise Failure("took %.1f s" % took)
        return None
    except Failure as failure:
        return "hostile %s: %s" % (name, failure)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def hostile_table():
    zero_after_data = lambda event: ZRPOS_ZERO if event in ("file", "data") else b""
    zero_after_eof = lambda event: ZRPOS_ZERO if event in ("file", "eof") else b""
    # A receiver asking past the end at every ZEOF waits out the answer each
    # time; it ends on the same bounds, tested on a fast clock in
    # tests/transfer.
    return [("ZRPOS 0 after every subpacket", zero_after_data, 90),
            ("ZRPOS 0 answering every ZEOF", zero_after_eof, 90)]


def flipped_bytes_table():
    """One flipped byte early, in the middle and late in files of 1, 2 and
    8 MB, and 99 of them spread over 2 MB: the receiver asks for the
    position again and the sender must get back in step at once, so the
    line carries the file once and what was already on its way (at most the
    socket buffers between the two), not the file again and again. Every size
    and place through the UART at full streaming; the other ways (windows of
    16 KB, FOSSIL) each on one place per size."""
    table = []
    ways = [("uart", False, 0), ("uart window", False, 16384), ("fossil", True, 0), ("fossil window", True, 16384)]
    for size_mb in (1, 2, 8):
        size = size_mb * 1_000_000
        places = [("early", 20_001), ("middle", size // 2 + 1), ("late", size - 20_000)]
        for index, (place, position) in enumerate(places):
            for number, (way, fossil, window) in enumerate(ways):
                if number != 0 and (index + number) % 3 != 0:
                    continue
                fault = flip_at("out", position)
                table.append(("flip %d MB %s %s" % (size_mb, place, way), with_window(fault, window) if window else fault,
                              True, 120, size, fossil, "rz", size + 1_000_000))
    many = list(range(50_001, 50_001 + 99 * 20_011, 20_011))
    for way, fossil, window in ways[:3]:
        fault = flip_at("out", *many)
        table.append(("99 flips 2 MB %s" % way, with_window(fault, window) if window else fault, True, 120,
                      2_000_000, fossil))
    return table


def main():
    if not os.path.isdir(os.path.join(NODE_MODULES, "zmodem.js")):
        print("zmodem.js is not installed in %s: run scripts/test.sh (or scripts/dependencies.sh's"
              " ensure_node_modules) first" % NODE_MODULES)
        return 1
    jobs = []
    for kind in ("rz", "zmodem.js"):
        jobs.append(("%s socketpair uart" % kind, kind, "socketpair", FULL_SET, False))
        jobs.append(("%s socketpair fossil" % kind, kind, "socketpair", FULL_SET, True))
        for path in ("pty", "tcp", "telnet"):
            jobs.append(("%s %s uart" % (kind, path), kind, path, SMALL_SET, False))
        jobs.append(("%s tcp fossil" % kind, kind, "tcp", SMALL_SET, True))
        jobs.append(("%s utf8 line uart" % kind, kind, "utf8-socketpair", SMALL_SET, False))
    jobs.append(("rz socketpair uart 32 MiB", "rz", "socketpair", BIG_SET, False))
    if not sanitized_build():   # one 32 MiB case is enough where every byte is checked by the sanitizers
        jobs.append(("zmodem.js tcp uart 32 MiB", "zmodem.js", "tcp", BIG_SET, False))
    faults = [
        ("flipped data byte", flip_at("out", 150_000), True, 30),
        ("flipped header byte", flip_at("in", 6), True, 30),
        ("dropped bytes", drop_at(100_000, 700), True, 30),
        ("receiver stalls 3 s", stall_at(120_000, 3), True, 30),
        ("receiver cancels", cancel_at(100_000), False, 15),
        ("hang-up mid-file", hang_up_at(100_000), False, 15),
        ("duplicate ZRINIT", duplicate_first_header(), True, 30),
        # zmodem.js corrects no errors (it takes its line as reliable), so a
        # pause is the line fault it must live through.
        ("zmodem.js receiver stalls 3 s", stall_at(120_000, 3), True, 30, 300_000, False, "zmodem.js"),
    ] + flipped_bytes_table()
    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        results = [pool.submit(run_case, *job) for job in jobs]
        results += [pool.submit(run_fault, *fault) for fault in faults]
        hostiles = hostile_table()
        results += [pool.submit(run_hostile, *hostile) for hostile in hostiles]
        for (name, *_), result in zip(jobs + faults + hostiles, results):
            outcome = result.result()
            print("%-36s %s" % (name, "ok" if outcome is None else "FAILED"))
            if outcome:
                failures.append(outcome)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
