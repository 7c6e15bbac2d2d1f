#!/usr/bin/env python3
"""Instructions per file byte of a Z-modem download, counted by callgrind.

zmodem_send runs under valgrind --tool=callgrind and sends a file of random
bytes to Debian's rz over a socket pair, once through the emulated UART and
once through the resident FOSSIL driver, and Debian's sz does the same
beside them; the received file must equal the sent one. The figure is
every instruction of the sending process (start-up and hand-shake
included) divided by the file's bytes: unlike wall-clock time it does not
move with the machine's load.

Usage: bench/zmodem_instructions.py BUILD_DIR [MIB] [--keep DIR] [--json FILE]
(MIB defaults to 4; --keep leaves the callgrind.out files in DIR; --json
also writes the three figures to FILE as {"sz": N, "uart": N, "fossil": N}.)
"""
import argparse
import json
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile


def count(build, sender_kind, mib, keep):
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
        out = os.path.join(keep or work, "callgrind.out." + sender_kind)
        command = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out]
        if sender_kind == "sz":
            command += ["sz", "-q", source]
        else:
            command += [os.path.join(build, "zmodem_send")] + (["--fossil"] if sender_kind == "fossil" else []) + [source]
        environment = dict(os.environ, MORVAK_MACHINE="COM1=3F8,4,16550A,line=fd:3,3", TZ="UTC")
        line = ours.fileno()

        def line_as_descriptor_3():
            os.dup2(line, 3)
            os.set_inheritable(3, True)   # dup2 onto itself would keep close-on-exec
            if sender_kind == "sz":   # sz talks on its standard input and output
                os.dup2(3, 0)
                os.dup2(3, 1)

        sender = subprocess.run(command, cwd=work, stdin=None if sender_kind == "sz" else subprocess.DEVNULL,
                                stdout=None if sender_kind == "sz" else subprocess.DEVNULL,
                                stderr=subprocess.PIPE, env=environment, close_fds=False,
                                preexec_fn=line_as_descriptor_3)
        ours.close()
        theirs.close()
        receiver.wait()
        names = os.listdir(received)
        intact = len(names) == 1 and open(os.path.join(received, names[0]), "rb").read() == data
        collected = re.search(rb"Collected : (\d+)", sender.stderr)
        if sender.returncode != 0 or receiver.returncode != 0 or not intact or collected is None:
            sys.exit("%s: the transfer failed or the file differs" % sender_kind)
        return int(collected.group(1)) / len(data)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("mib", nargs="?", type=int, default=4)
    parser.add_argument("--keep")
    parser.add_argument("--json")
    arguments = parser.parse_args()
    if arguments.mib < 1:
        parser.error("MIB must be at least 1")
    build = os.path.abspath(arguments.build)
    figures = {"sz": count(build, "sz", arguments.mib, arguments.keep)}
    print("%-22s %6.1f instructions per file byte" % ("sz", figures["sz"]))
    for name, kind in (("zmodem_send, UART", "uart"), ("zmodem_send, FOSSIL", "fossil")):
        figures[kind] = count(build, kind, arguments.mib, arguments.keep)
        print("%-22s %6.1f instructions per file byte, %.1fx sz" % (name, figures[kind], figures[kind] / figures["sz"]))
    if arguments.json:
        with open(arguments.json, "w") as out:
            json.dump(figures, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
