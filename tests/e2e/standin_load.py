"""The stand-in host under load, on 127.0.0.1: 100 callers one after the
other, then 20 at once (twice the ten nodes).

Every caller must get the whole screen drawn from the call log as it stood
when its door started, every run must end with level 0, the drop file must
hold the caller's own record while its door runs, and LASTCALL.DAT must gain
exactly one whole record per call, naming that call's caller. A watcher reads
the call log all along, under deny-write as a door does, and never may find
it torn; every drop file is whole whenever it is read.

In the crowd, the ten callers beyond the free nodes are told every node is
busy and call again until they get one (the stand-in does not queue).

Prints the figures: callers per second, the doors' peak memory and CPU time.

Usage: standin_load.py BUILD_DIR SOURCE_DIR [IN_A_ROW [AT_ONCE]]
"""
import os
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from standin_caller import (CALL_LINE, USAGE_LINE, Caller, StandIn, TestFailure,  # noqa: E402
                            call_log, check, drop_file, screen_complete, screen_problems, text_field)

NODES = 10
CALL_TIMEOUT = 20
RETRY_PAUSE = 0.05


class Watcher(threading.Thread):
    """Reads the call log over and over while the callers call. The drop
    files are read only while their door waits for its key and at the end:
    a door starting up tries its drop file 21 times over about 3.3 s and
    runs locally when another program holds the file all that time, and a
    watcher reading it over and over could do that under load."""

    def __init__(self, host):
        super().__init__(daemon=True)
        self.host = host
        self.stopping = threading.Event()
        self.reads = 0
        self.fault = None

    def run(self):
        try:
            while not self.stopping.is_set():
                call_log(self.host)
                self.reads += 1
        except TestFailure as failure:
            self.fault = str(failure)

    def finish(self):
        self.stopping.set()
        self.join(10)
        check(self.fault is None, "the watcher found: %s" % self.fault)


def screen_fits_some_log(terminal, door_dir, log_final, log_first, name):
    """The door read the log at its start: some prefix of the final log,
    at least as long as the log when the caller called."""
    for count in range(len(log_first), len(log_final) + 1):
        if not screen_problems(terminal, door_dir, log_final[:count], name):
            return
    raise TestFailure("%s's screen fits no state of the call log:\n  %s" % (
        name, "\n  ".join(screen_problems(terminal, door_dir, log_final[:len(log_first)], name))))


class Call:
    """One caller's try: logs in, waits for the whole screen, checks its own
    drop file, and presses the key once `release` is set."""

    def __init__(self, standin, door_dir, name):
        self.standin, self.door_dir, self.name = standin, door_dir, name
        self.node = None
        self.busy = False
        self.failure = None
        self.log_first = None
        self.caller = None
        self.resolved = threading.Event()    # has a screen, or heard every node is busy

    def run(self, release):
        try:
            self.log_first = call_log(self.standin.host)
            self.caller = Caller(self.standin.port)
            self.node = self.caller.log_in(self.name, CALL_TIMEOUT)
            if self.node is None:
                self.busy = True
                self.resolved.set()
                self.caller.wait_closed(CALL_TIMEOUT)
                return
            self.caller.wait_for(lambda: screen_complete(self.caller.terminal, self.door_dir), CALL_TIMEOUT,
                                 "the whole screen")
            drop = drop_file(self.standin.host, self.node)
            check(text_field(drop, 0, 31) == self.name, "node %d's drop file names %r while %s's door runs"
                  % (self.node, text_field(drop, 0, 31), self.name))
            self.resolved.set()
            check(release.wait(CALL_TIMEOUT * 3), "never released")
            self.caller.send(b"\r")
            self.caller.wait_for_text("the door ended with exit level 0.", CALL_TIMEOUT)
        except TestFailure as failure:
            self.failure = "%s: %s" % (self.name, failure)
        finally:
            self.resolved.set()
            if self.caller is not None:
                self.caller.close()


def collect_reports(standin, count):
    """The host's report of `count` calls: {name: level} and peak KiB, CPU ms."""
    levels, peaks, cpu = {}, [], []
    while len(levels) < count:
        line = standin.next_line(CALL_TIMEOUT)
        call = CALL_LINE.match(line)
        usage = USAGE_LINE.match(line)
        if call:
            check(call.group(2) not in levels, "%s was reported twice" % call.group(2))
            levels[call.group(2)] = int(call.group(3))
        elif usage:
            peaks.append(int(usage.group(2)))
            cpu.append(int(usage.group(3)) + int(usage.group(4)))
    standin.next_line(CALL_TIMEOUT)   # the last usage line
    return levels, peaks, cpu


def check_booked(standin, names, log_before):
    log_after = call_log(standin.host)
    check(log_after[:len(log_before)] == log_before, "records already in the call log changed")
    booked = sorted(record["name"] for record in log_after[len(log_before):])
    check(booked == sorted(names), "the call log gained %d records for %d calls (%s)"
          % (len(booked), len(names), ", ".join(sorted(set(booked) ^ set(names)))))
    return log_after


def in_a_row(standin, door_dir, count):
    log_before = call_log(standin.host)
    names = ["Row Caller %03d" % i for i in range(count)]
    always = threading.Event()
    always.set()
    started = time.monotonic()
    for name in names:
        call = Call(standin, door_dir, name)
        call.run(always)
        check(call.failure is None and not call.busy, call.failure or "%s found every node busy" % name)
        check(not screen_problems(call.caller.terminal, door_dir, call.log_first, name),
              "%s's screen: %s" % (name, screen_problems(call.caller.terminal, door_dir, call.log_first, name)))
    seconds = time.monotonic() - started
    levels, peaks, cpu = collect_reports(standin, count)
    check(set(levels.values()) == {0}, "levels other than 0: %r" % {n: v for n, v in levels.items() if v})
    check_booked(standin, names, log_before)
    return seconds, peaks, cpu


def at_once(standin, door_dir, count):
    """All `count` call together and hold their key until every one has a
    screen or a busy signal; the busy ones call again until they get in."""
    log_before = call_log(standin.host)
    names = ["Crowd Caller %02d" % i for i in range(count)]
    release = threading.Event()
    started = time.monotonic()
    first_round = [Call(standin, door_dir, name) for name in names]
    threads = [threading.Thread(target=call.run, args=(release,), daemon=True) for call in first_round]
    for thread in threads:
        thread.start()
    for call in first_round:
        check(call.resolved.wait(CALL_TIMEOUT), "%s got neither a node nor a busy signal" % call.name)
    failures = [call.failure for call in first_round if call.failure]
    check(not failures, "\n".join(failures))
    busy = [call for call in first_round if call.busy]
    in_first = [call for call in first_round if not call.busy and call.failure is None]
    check(len(in_first) == min(count, NODES) and len(busy) == count - len(in_first),
          "%d callers got a node and %d were told busy, with %d nodes" % (len(in_first), len(busy), NODES))
    check(len({call.node for call in in_first}) == len(in_first), "two doors ran on one node")
    release.set()
    done = list(in_first)
    waiting = [call.name for call in busy]
    deadline = time.monotonic() + CALL_TIMEOUT * 3
    retries = 0
    while waiting:
        check(time.monotonic() < deadline, "callers never got a node: %s" % ", ".join(waiting))
        calls = [Call(standin, door_dir, name) for name in waiting]
        threads = [threading.Thread(target=call.run, args=(release,), daemon=True) for call in calls]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(CALL_TIMEOUT * 2)
        retries += sum(1 for call in calls if call.busy)
        done += [call for call in calls if not call.busy]
        waiting = [call.name for call in calls if call.busy]
        time.sleep(RETRY_PAUSE)
    for thread in threads:
        thread.join(CALL_TIMEOUT)
    seconds = time.monotonic() - started
    failures = [call.failure for call in first_round + done if call.failure]
    check(not failures, "\n".join(failures))
    levels, peaks, cpu = collect_reports(standin, count)
    check(set(levels.values()) == {0}, "levels other than 0: %r" % {n: v for n, v in levels.items() if v})
    log_after = check_booked(standin, names, log_before)
    for node in range(NODES):
        drop_file(standin.host, node)
    for call in done:
        screen_fits_some_log(call.caller.terminal, door_dir, log_after, call.log_first, call.name)
    return seconds, peaks, cpu, retries


def main():
    build, source = (os.path.abspath(path) for path in sys.argv[1:3])
    row_count = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    crowd_count = int(sys.argv[4]) if len(sys.argv) > 4 else 20
    door_dir = os.path.join(source, "samples", "door")
    with tempfile.TemporaryDirectory() as work, open(os.path.join(work, "standin.err"), "w+") as errors:
        with StandIn(build, source, work, stderr=errors) as standin:
            watcher = Watcher(standin.host)
            watcher.start()
            try:
                row_seconds, row_peaks, row_cpu = in_a_row(standin, door_dir, row_count)
                crowd_seconds, crowd_peaks, crowd_cpu, retries = at_once(standin, door_dir, crowd_count)
                watcher.finish()
                check(standin.stop() == 0, "host_standin did not stop cleanly")
            except TestFailure as failure:
                print("FAILED: %s" % failure)
                return 1
            errors.seek(0)
            complaints = errors.read()
            if complaints:
                print("FAILED: host_standin complained:\n%s" % complaints)
                return 1
    peaks = row_peaks + crowd_peaks
    print("%d callers in a row: %.1f s, %.1f callers a second" % (row_count, row_seconds, row_count / row_seconds))
    print("%d callers at once (%d nodes, %d busy signals): %.1f s, %.1f callers a second"
          % (crowd_count, NODES, retries + crowd_count - NODES, crowd_seconds, crowd_count / crowd_seconds))
    print("door peak memory: %d KiB at most, %d KiB median" % (max(peaks), sorted(peaks)[len(peaks) // 2]))
    print("door CPU per call: %d ms at most, %d ms median"
          % (max(row_cpu + crowd_cpu), sorted(row_cpu + crowd_cpu)[len(row_cpu + crowd_cpu) // 2]))
    print("the watcher read the shared files %d times and never found one torn" % watcher.reads)
    return 0


if __name__ == "__main__":
    sys.exit(main())
