"""The door started as hosts with text drop files start it, seen by an
independent terminal.

Three launches through the real program, each with a fresh copy of the
sample door: DOOR32.SYS with the caller's socket inherited (a socket pair,
spoken as telnet, and a TCP connection, raw), and DOOR.SYS and DORINFO1.DEF
with the caller on standard input and output. The caller's bytes (0xFF
undoubled on the telnet line) are fed to a pyte screen and compared cell
for cell with the door's own local page; the caller's own name must be on
it, booked in the door's caller log.

Usage: door_drop_files.py BUILD_DIR DOOR_DIR
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from door_caller_screen import read_dump  # noqa: E402
from output_terminal_compare import differences, pyte_page  # noqa: E402

RANDOM_LINE_MOVE = b"\x1b[20;16H"   # the last thing the screen places


def door32(handle, alias):
    return "2\r\n%d\r\n38400\r\nTest Host\r\n1\r\nReal Name\r\n%s\r\n20\r\n30\r\n1\r\n1\r\n" % (handle, alias)


def door_sys(name):
    lines = ["0"] * 52
    lines[0], lines[1], lines[3], lines[9], lines[10] = "COM1:", "19200", "2", name, "Springfield"
    lines[13], lines[14], lines[18], lines[19], lines[20], lines[35] = "secret", "30", "60", "GR", "24", ""
    return "\r\n".join(lines) + "\r\n"


def dorinfo(first):
    return "\r\n".join(["Dark Star", "Sid", "Sysop", "COM1", "2400 BAUD,N,8,1", "0", first, "Young", "Mudville",
                        "1", "20", "99", "-1"]) + "\r\n"


def read_screen(caller, process):
    """What the caller is sent until the screen is drawn, then after a key."""
    caller.settimeout(1.0)
    sent = b""
    deadline = time.monotonic() + 60
    while RANDOM_LINE_MOVE not in sent and time.monotonic() < deadline and process.poll() is None:
        try:
            chunk = caller.recv(65536)
        except socket.timeout:
            continue
        if not chunk:
            break
        sent += chunk
    caller.sendall(b"x")
    process.wait(timeout=60)
    caller.settimeout(0.2)
    try:
        while True:
            chunk = caller.recv(65536)
            if not chunk:
                break
            sent += chunk
    except (socket.timeout, OSError):
        pass
    return sent


def launch(build, door, dump, file_name, text, arguments, host_end=None, stdio_end=None):
    with open(os.path.join(door, file_name), "w", newline="", encoding="cp437") as drop:
        drop.write(text)
    env = dict(os.environ, MORVAK_SCREEN_DUMP=dump, MORVAK_LOCAL_TERMINAL="off")
    env.pop("MORVAK_MACHINE", None)
    command = [os.path.join(build, "vemo_rx"), "--drop-file", file_name] + arguments
    if stdio_end is not None:
        return subprocess.Popen(command, cwd=door, env=env, stdin=stdio_end, stdout=stdio_end,
                                stderr=subprocess.DEVNULL, start_new_session=True)
    return subprocess.Popen(command, cwd=door, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, pass_fds=[host_end.fileno()], start_new_session=True)


def socket_pair():
    return socket.socketpair()


def tcp_pair():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    caller = socket.create_connection(listener.getsockname())
    host, _ = listener.accept()
    listener.close()
    return host, caller


def run_case(build, samples_door, name, make_pair, file_name, text, arguments, stdio, telnet, shown):
    with tempfile.TemporaryDirectory() as work:
        door = os.path.join(work, "door")
        shutil.copytree(samples_door, door)
        dump = os.path.join(work, "page.txt")
        host, caller = make_pair()
        if stdio:
            process = launch(build, door, dump, file_name, text, arguments, stdio_end=host)
        else:
            process = launch(build, door, dump, file_name, text(host.fileno()), arguments, host_end=host)
        sent = read_screen(caller, process)
        host.close()
        caller.close()
        if process.returncode != 0:
            return ["%s: the door ended with level %d" % (name, process.returncode)]
        if telnet:
            sent = sent.replace(b"\xff\xff", b"\xff")
        problems = ["%s: column %d row %d: local %r, caller's terminal %r" % ((name,) + d)
                    for d in differences(read_dump(dump), pyte_page(sent))[:10]]
        log = open(os.path.join(door, "LASTCALL.DAT"), "rb").read()
        if len(log) != 124 or log[2:2 + log[1]].decode("cp437") != shown:
            problems.append("%s: the caller log holds %r" % (name, log[:40]))
        if shown.encode("cp437") not in sent:
            problems.append("%s: the caller's name %r was not sent" % (name, shown))
        return problems


def main():
    build, samples_door = sys.argv[1:3]
    cases = [
        ("door32 socket pair, telnet", socket_pair, "door32.sys", lambda fd: door32(fd, "Ann\u00a0"), [], False, True,
         "Ann\u00a0"),
        ("door32 TCP, raw", tcp_pair, "DOOR32.SYS", lambda fd: door32(fd, "Tess Tcp"), ["--socket", "raw"], False,
         False, "Tess Tcp"),
        ("DOOR.SYS on standard I/O", socket_pair, "DOOR.SYS", door_sys("Bob Dole"), [], True, False, "Bob Dole"),
        ("DORINFO1.DEF on standard I/O", socket_pair, "DORINFO1.DEF", dorinfo("Cy"), [], True, False, "Cy Young"),
    ]
    problems = []
    for case in cases:
        problems += run_case(build, samples_door, *case)
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print("%d launches: the caller's terminal shows the door's page, the caller booked" % len(cases))
    return 0


if __name__ == "__main__":
    sys.exit(main())
