"""zmodem_send with a download folder whose entries have names made to
mislead, to Debian's rz and to zmodem.js: each entry the mask finds must
arrive with its own bytes, under a name the receiver could use and that no
other entry of the batch gets; nothing outside the folder is read; an entry
that cannot be sent (a FIFO) is reported on standard error and left out
while the batch goes on.

Usage: zmodem_hostile_names.py BUILD_DIR SOURCE_DIR
"""
import os
import shutil
import socket
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zmodem_interop import Failure, finish, start_receiver, start_sender  # noqa: E402

# The folder lies at WORK/a/b/dl; these lie outside it.
OUTSIDE = {b"a/secret.txt": b"outside the folder\n", b"a/b/dl.txt": b"next to the folder\n"}
LONG = b"L" * 196 + b".TXT"


def entries(folder_dos_length):
    """(entry name, name the receiver must get). The cut form of the long
    name is what a 79-character path keeps of it."""
    cut = 79 - folder_dos_length - 1
    return [
        (b"..\\..\\secret.txt", b"..%5C..%5Csecret.txt"),
        (b"..\\dl.txt", b"..%5Cdl.txt"),
        (b"..\\" * 12 + b"etc\\hostname", b"..%5C" * 12 + b"etc%5Chostname"),
        (LONG, LONG.lower()),
        (LONG.replace(b"L", b"M"), LONG.replace(b"L", b"m").lower()),
        (LONG[:cut], LONG[:cut].lower()),
        (b"Twin.TXT", b"Twin.TXT"),
        (b"twin.txt", b"twin.txt"),
        (b"bell\x07\x1b[31m.txt", b"bell%07%1B[31m.txt"),
        (b"new\nline\r.txt", b"new%0Aline%0D.txt"),
        (b"bad\xff\xfe.txt", b"bad%FF%FE.txt"),
        (b"caf\xc3\xa9.TXT", b"caf\xc3\xa9.txt"),
        (b"pct%41.txt", b"pct%2541.txt"),
        (b"pctA.txt", b"pcta.txt"),
        (b"zzz.txt", b"zzz.txt"),
    ]


def contents(index):
    return b"entry %d\n" % index + bytes(range(256)) * (index + 1)


def run(kind):
    work = tempfile.mkdtemp(prefix="zh").encode()
    try:
        folder = os.path.join(work, b"a", b"b", b"dl")
        received = os.path.join(work, b"got")
        os.makedirs(folder)
        os.makedirs(received)
        for name, data in OUTSIDE.items():
            with open(os.path.join(work, name), "wb") as out:
                out.write(data)
        table = entries(len(folder))
        for index, (name, _) in enumerate(table):
            with open(os.path.join(folder, name), "wb") as out:
                out.write(contents(index))
        os.mkfifo(os.path.join(folder, b"PIPE"))

        ours, theirs = socket.socketpair()
        receiver = start_receiver(kind, received.decode(), theirs.fileno(), theirs.fileno())
        sender = start_sender([os.path.join(folder, b"*.*").decode(errors="surrogateescape")], "fd:3,3",
                              fd=ours.fileno())
        ours.close()
        theirs.close()
        sent, says = finish(sender, "zmodem_send")
        got, receiver_says = finish(receiver, kind)

        problems = []
        if got != 0:
            problems.append("%s ended with %d: %s" % (kind, got, receiver_says))
        # The FIFO is the one entry not sent: exit 1, its reason, the rest sent.
        if sent != 1:
            problems.append("zmodem_send ended with %d, not 1" % sent)
        for wanted in ("/PIPE: not sent: access denied", "%d of %d files sent" % (len(table), len(table) + 1)):
            if wanted not in says:
                problems.append("standard error lacks %r" % wanted)
        expected = {receiver_name: contents(index) for index, (_, receiver_name) in enumerate(table)}
        have = {}
        for name in os.listdir(received):
            with open(os.path.join(received, name), "rb") as got_file:
                have[name] = got_file.read()
        for name in sorted(set(expected) | set(have)):
            if name not in have:
                problems.append("%r not received" % name)
            elif name not in expected:
                problems.append("%r received, but no entry has that name" % name)
            elif have[name] != expected[name]:
                problems.append("%r holds another file's bytes: %r" % (name, have[name][:40]))
        if problems:
            raise Failure("%s:\n  %s\n%s" % (kind, "\n  ".join(problems), says))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    failures = []
    for kind in ("rz", "zmodem.js"):
        try:
            run(kind)
        except Failure as failure:
            failures.append(str(failure))
    for failure in failures:
        print(failure, file=sys.stderr)
    print("zmodem hostile names: %s" % ("FAILED" if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
