"""console_attach on a pty against a console socket played here: it tells
its size first, relays the screen and the keys, gives Ctrl-^ and the next
cursor key the xterm Shift form, and Ctrl-] detaches with the terminal back
in its own modes and screen.

Usage: console_attach.py BUILD_DIR
"""
import fcntl
import os
import pty
import select
import socket
import struct
import sys
import tempfile
import termios
import time


def read_until(fd, needle, timeout=5):
    data = b""
    deadline = time.monotonic() + timeout
    while needle not in data:
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError("waited for %r, got %r" % (needle, data))
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                chunk = fd.recv(4096) if isinstance(fd, socket.socket) else os.read(fd, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                raise AssertionError("closed while waiting for %r, got %r" % (needle, data))
            data += chunk
    return data


def main():
    build = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "node1.console")
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        server.bind(path)
        server.listen(1)
        pid, terminal = pty.fork()
        if pid == 0:
            os.execv(os.path.join(build, "console_attach"), ["console_attach", "unix:" + path])
        fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))
        server.settimeout(5)
        door, _ = server.accept()
        read_until(door, b"\x1b[8;30;100t")
        door.sendall("\x1b[1;1HS\u2592reen".encode())
        read_until(terminal, "S\u2592reen".encode())
        os.write(terminal, b"a\x1e\x1b[A\x1e\x1b[5~\x1e\x1e\x1eq")
        read_until(door, b"a\x1b[1;2A\x1b[5;2~\x1e\x1bq")
        os.write(terminal, b"\x1d")
        tail = read_until(terminal, b"detached")
        assert b"\x1b[?1049l" in tail, "the alternate screen was not left: %r" % tail
        _, status = os.waitpid(pid, 0)
        assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, "exit status %r" % status
        door.settimeout(5)
        assert door.recv(100) == b"", "the socket stayed open after detaching"
    print("console_attach ok")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except AssertionError as failure:
        print("FAILED: %s" % failure)
        sys.exit(1)
