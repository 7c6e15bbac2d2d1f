#!/usr/bin/env python3
"""Instructions per file byte of a Z-modem download, counted by callgrind.

zmodem_send runs under valgrind --tool=callgrind and sends a file of random
bytes to Debian's rz over a socket pair, once through the emulated UART and
once through the resident FOSSIL driver; the received file must equal the
sent one. The figure is every instruction of the sending process (start-up
and hand-shake included) divided by the file's bytes: unlike wall-clock
time it does not move with the machine's load.

Usage: bench/zmodem_instructions.py BUILD_DIR [MIB] [--keep DIR]
(MIB defaults to 4; --keep leaves the callgrind.out files in DIR.)
"""
import argparse
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile


def count(build, fossil, mib, keep):
    work = tempfile.mkdtemp(prefix="zi")
    try:
        source = os.path.join(work, "DATA.BIN")
        received = os.path.join(work, "got")
        os.mkdir(received)
        data = random.Random(42).randbytes(mib << 20)
        with open(source, "wb") as f:
            f.write(data)
        ours, theirs = socket.socketpair()
        receiver = subprocess.Popen(["rz", "-q"], cwd=received, stdin=theirs.fileno(), stdout=theirs.fileno(),
                                    stderr=subprocess.DEVNULL)
        out = os.path.join(keep or work, "callgrind.out.%s" % ("fossil" if fossil else "uart"))
        command = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                   os.path.join(build, "zmodem_send")] + (["--fossil"] if fossil else []) + [source]
        environment = dict(os.environ, MORVAK_MACHINE="COM1=3F8,4,16550A,line=fd:3,3", TZ="UTC")
        line = ours.fileno()

        def line_as_descriptor_3():
            os.dup2(line, 3)
            os.set_inheritable(3, True)   # dup2 onto itself would keep close-on-exec

        sender = subprocess.run(command, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, env=environment, close_fds=False,
                                preexec_fn=line_as_descriptor_3)
        ours.close()
        theirs.close()
        receiver.wait()
        names = os.listdir(received)
        intact = len(names) == 1 and open(os.path.join(received, names[0]), "rb").read() == data
        collected = re.search(rb"Collected : (\d+)", sender.stderr)
        if sender.returncode != 0 or receiver.returncode != 0 or not intact or collected is None:
            sys.exit("%s: the transfer failed or the file differs" % ("FOSSIL" if fossil else "UART"))
        return int(collected.group(1)) / len(data)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("mib", nargs="?", type=int, default=4)
    parser.add_argument("--keep")
    arguments = parser.parse_args()
    build = os.path.abspath(arguments.build)
    for name, fossil in (("UART", False), ("FOSSIL", True)):
        print("%-7s %6.1f instructions per file byte" % (name, count(build, fossil, arguments.mib, arguments.keep)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
