"""The door started as the hosts of text drop files start it, through the
stand-in host's --launch: door32 (DOOR32.SYS, the caller's socket inherited),
doorsys (DOOR.SYS) and dorinfo (DORINFO1.DEF), both with the caller on the
door's standard input and output.

Each case starts host_standin with a fresh host directory and a fresh copy
of the door's folder (the door keeps its own caller log there), calls it with
a telnet caller and watches the screen in an independent terminal (pyte).
What every launch must show: the caller sees the last-callers screen with
themselves as the newest row (the door booked them first), the next caller
sees them, the host keeps no log of its own, the connection goes on with
the host after the door (its goodbye arrives), and the password of DOOR.SYS
is never shown or kept. One call is made with the system's telnet client in
a pty.

Usage: standin_launches.py BUILD_DIR SOURCE_DIR
"""
import concurrent.futures
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from standin_caller import (Caller, StandIn, Terminal, TestFailure, call_log, check,  # noqa: E402
                            read_shared, screen_complete, screen_problems)

BACK_AT_HOST = "Back at the host: the door ended with exit level"
PASSWORD = b"STANDIN-SECRET"   # what the stand-in writes as the caller's password
REPORT_LINE = re.compile(r"node (\d+): (.*), exit level (\d+), (\w+) launch$")
ATTACH_LINE = re.compile(r"node (\d+): watch and steer with: ")
USAGE_LINE = re.compile(r"node (\d+): door peak memory ")

# The drop file each launch writes in the node's folder, and the city the
# caller's log record takes from it (DOOR32.SYS has none).
LAUNCHES = {
    "door32": ("door32.sys", ""),
    "doorsys": ("DOOR.SYS", "Telnet caller"),
    "dorinfo": ("DORINFO1.DEF", "Telnet caller"),
}


class Host:
    """A stand-in host with `launch` and a door folder of its own."""

    def __init__(self, build, source, work, launch, extra_args=()):
        work = tempfile.mkdtemp(dir=work)
        self.launch = launch
        self.door_dir = os.path.join(work, "door")
        shutil.copytree(os.path.join(source, "samples", "door"), self.door_dir,
                        ignore=shutil.ignore_patterns("src"))
        self.errors = open(os.path.join(work, "standin.err"), "w+")
        self.standin = StandIn(build, source, work, extra_args=("--launch", launch, *extra_args), door_dir=self.door_dir,
                               stderr=self.errors)
        self.host_log = call_log(self.standin.host)

    def report(self, timeout=15):
        """The next call's report: (node, name, exit level); the console
        and usage lines around it are passed over."""
        line = self.standin.next_line(timeout)
        while ATTACH_LINE.match(line):
            line = self.standin.next_line(timeout)
        found = REPORT_LINE.match(line)
        check(found is not None and found.group(4) == self.launch, "not a %s call report: %r" % (self.launch, line))
        check(USAGE_LINE.match(self.standin.next_line(timeout)) is not None, "no usage line after %r" % line)
        return int(found.group(1)), found.group(2), int(found.group(3))

    def door_log(self):
        return call_log(self.door_dir)

    def check_nothing_kept_by_the_host(self):
        check(call_log(self.standin.host) == self.host_log, "the host's own LASTCALL.DAT changed")
        self.errors.seek(0)
        said = self.errors.read()
        check(PASSWORD.decode() not in said, "the password reached standard error: %r" % said)
        log = read_shared(os.path.join(self.door_dir, "LASTCALL.DAT")) or b""
        check(PASSWORD not in log, "the password was kept in the door's caller log")

    def close(self):
        self.standin.__exit__(None, None, None)
        self.errors.close()


def sees_own_screen(host, caller, name, node):
    """The screen is whole, drawn from the door's log with this caller as its
    newest record: node, name, city; the drop file is in the node's folder."""
    caller.wait_for(lambda: screen_complete(caller.terminal, host.door_dir), 15, "the whole screen")
    drop = os.path.join(host.standin.host, "node%d" % node, LAUNCHES[host.launch][0])
    check(os.path.exists(drop), "no %s in the node's folder" % drop)
    records = host.door_log()
    check(records and records[-1]["name"] == name, "%s is not the newest in the door's log: %r" % (name, records))
    newest = records[-1]
    check(newest["number"] == node and newest["second"] == LAUNCHES[host.launch][1],
          "%s is booked as %r" % (name, newest))
    problems = screen_problems(caller.terminal, host.door_dir, records, name)
    check(not problems, "%s's screen:\n  %s" % (name, "\n  ".join(problems)))
    check(PASSWORD not in caller.data, "the caller was shown the password")
    return records


def one_call(host, name, caller=None):
    """A call that ends with a key: the door ends with level 0 and the host
    goes on with the same connection. Returns the door's log as the caller
    saw it."""
    caller = caller or Caller(host.standin.port)
    try:
        node = caller.log_in(name)
        check(node is not None, "%s found every node busy" % name)
        records = sees_own_screen(host, caller, name, node)
        caller.send(b"x")
        caller.wait_for_text(BACK_AT_HOST + " 0.", 15)
        check(host.report() == (node, name, 0), "the host did not report %s's call on node %d" % (name, node))
        return records
    finally:
        caller.close()


def calls_in_a_row(host):
    """Two callers one after the other: each sees themselves newest, the
    second also the first; two whole records in the door's log."""
    first = one_call(host, "Ada Lovelace")
    check(len(first) == 1, "the first call left %d records" % len(first))
    second = one_call(host, "Alan Turing")
    check([record["name"] for record in second] == ["Ada Lovelace", "Alan Turing"],
          "the second caller saw %r" % second)
    host.check_nothing_kept_by_the_host()


def caller_hangs_up(host):
    """A caller who leaves while the door waits ends it with level 99 (no
    carrier), and the call stays booked."""
    caller = Caller(host.standin.port)
    node = caller.log_in("Gone Gus")
    sees_own_screen(host, caller, "Gone Gus", node)
    caller.close()
    check(host.report() == (node, "Gone Gus", 99), "a caller's hang-up did not end the door with level 99")
    check([record["name"] for record in host.door_log()] == ["Gone Gus"], "the hung-up call is not booked once")


def two_at_once(host):
    """Two callers whose doors start at the same moment are both booked,
    whole, and each sees themselves."""
    failures = []

    def call(name):
        try:
            caller = Caller(host.standin.port)
            caller.log_in(name)
            # Which of the two was booked first is theirs to race for: each
            # sees itself in one of the two newest rows.
            caller.wait_for(lambda: screen_complete(caller.terminal, host.door_dir), 15, "the whole screen")
            check(name in caller.terminal.all_text(), "%s does not see themselves" % name)
            caller.send(b"x")
            caller.wait_for_text(BACK_AT_HOST + " 0.", 15)
            caller.close()
        except TestFailure as failure:
            failures.append(str(failure))

    threads = [threading.Thread(target=call, args=(name,)) for name in ("Grace Hopper", "Edsger Dijkstra")]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    check(not failures, "; ".join(failures))
    names = sorted(record["name"] for record in host.door_log())
    check(names == ["Edsger Dijkstra", "Grace Hopper"], "the door's log holds %r" % names)
    for _ in range(2):
        host.report()


# ---- the system's telnet client as the caller -----------------------------------------------

class TelnetClientCaller:
    """`telnet 127.0.0.1 PORT` in a pty of 80 x 25, its screen fed to a
    terminal: the same waits as Caller, with the client doing the telnet."""

    def __init__(self, port):
        self.terminal = Terminal()
        self.data = bytearray()
        self.closed = False
        self.master, slave = os.openpty()
        os.set_blocking(self.master, False)
        self.process = subprocess.Popen(["telnet", "127.0.0.1", str(port)], stdin=slave, stdout=slave,
                                        stderr=slave, start_new_session=True)
        os.close(slave)

    def send(self, data):
        os.write(self.master, bytes(data))

    def pump(self, wait):
        if self.closed:
            return False
        ready, _, _ = select.select([self.master], [], [], max(wait, 0.001))
        if not ready:
            return True
        try:
            chunk = os.read(self.master, 65536)
        except OSError:        # the client ended: its pty is gone
            chunk = b""
        if not chunk:
            self.closed = True
            return False
        self.data += chunk
        self.terminal.feed(chunk)
        answers = self.terminal.take_answers()
        if answers:
            self.send(answers)
        return True

    wait_for = Caller.wait_for
    wait_for_text = Caller.wait_for_text
    log_in = Caller.log_in

    def close(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        os.close(self.master)


def telnet_client(host):
    """The system's telnet client sees the screen and is back at the host
    after the door."""
    check(shutil.which("telnet") is not None, "no telnet client installed")
    records = one_call(host, "Tess Client", TelnetClientCaller(host.standin.port))
    check(len(records) == 1, "the telnet client's call left %r" % records)


# The telnet client's host skips the terminal probe: an answer the client
# passes on late would land in the name.
NO_PROBE = ("--probe-ms", "0")
CASES = [(calls_in_a_row, launch, ()) for launch in LAUNCHES] + [
    (caller_hangs_up, "door32", ()), (caller_hangs_up, "doorsys", ()), (two_at_once, "door32", ()),
    (telnet_client, "door32", NO_PROBE), (telnet_client, "dorinfo", NO_PROBE),
]


def run_case(case, build, source, work):
    check_function, launch, extra_args = case
    started = time.monotonic()
    host = None
    try:
        host = Host(build, source, work, launch, extra_args)
        check_function(host)
        return None, time.monotonic() - started
    except TestFailure as failure:
        return str(failure), time.monotonic() - started
    finally:
        if host is not None:
            host.close()


def main():
    build, source = (os.path.abspath(path) for path in sys.argv[1:3])
    failed = 0
    with tempfile.TemporaryDirectory() as work:
        with concurrent.futures.ThreadPoolExecutor(len(CASES)) as pool:
            results = pool.map(lambda case: run_case(case, build, source, work), CASES)
            for (check_function, launch, _), (failure, seconds) in zip(CASES, results):
                name = "%s %s" % (check_function.__name__, launch)
                print("%-28s %s (%.1f s)" % (name, "ok" if failure is None else "FAILED", seconds))
                if failure is not None:
                    failed += 1
                    print("  " + failure.replace("\n", "\n  "))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
