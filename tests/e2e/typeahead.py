"""Keys typed before the door starts are dropped, later keys are kept.

A bash on a real pty sources scripts/terminal_input.bash and waits, as
run-sample.sh does while it builds; it is sent keys meanwhile (a line ended
by Enter and a few keys without one, left in the terminal's line editing).
Once they are in the terminal's queue (a file says so) it discards the
type-ahead and reads one key: it must be the key sent after the discard.

Usage: typeahead.py SOURCE_DIR
"""
import os
import pty
import select
import sys
import tempfile
import time

SCRIPT = r'''
source "$1/scripts/terminal_input.bash"
echo BUSY
until [ -e "$2" ]; do sleep 0.02; done
discard_typeahead
echo READY
IFS= read -r -s -n 1 -t 10 key
echo "KEY[$key]"
'''


class Terminal:
    """The test's end of the pty: what the shell wrote, kept across waits."""

    def __init__(self, fd):
        self.fd, self.seen = fd, b""

    def wait_for(self, marker, timeout=20):
        deadline = time.monotonic() + timeout
        while marker not in self.seen:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                raise SystemExit("no %r from the shell; it wrote %r" % (marker, self.seen))
            try:
                chunk = os.read(self.fd, 1024)
            except OSError:   # the shell has ended and closed the terminal
                chunk = b""
            if not chunk:
                raise SystemExit("the shell ended before %r; it wrote %r" % (marker, self.seen))
            self.seen += chunk


def main():
    source = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp()
    typed = os.path.join(work, "typed")
    pid, fd = pty.fork()
    if pid == 0:
        os.execv("/bin/bash", ["bash", "-c", SCRIPT, "bash", source, typed])
    terminal = Terminal(fd)
    terminal.wait_for(b"BUSY")
    os.write(fd, b"first line\rabc")   # in the terminal's queue once the write returns
    open(typed, "w").close()
    terminal.wait_for(b"READY")
    os.write(fd, b"z")
    terminal.wait_for(b"KEY[")
    terminal.wait_for(b"]")
    os.waitpid(pid, 0)
    os.remove(typed)
    os.rmdir(work)
    if b"KEY[z]" not in terminal.seen:
        print("the first key after the discard was not z: %r" % terminal.seen)
        return 1
    print("type-ahead dropped, the next key kept")
    return 0


if __name__ == "__main__":
    sys.exit(main())
