"""Calls through the stand-in host, as a telnet caller meets the door.

Every case starts host_standin on a free port of 127.0.0.1 with a fresh copy
of the sample host directory, calls it over TCP with a small telnet client
of its own, and watches the screen in an independent terminal (pyte). The
clock setting runs the doors' time fast where a case needs minutes to pass.
The cases run side by side, each with its own host.

Usage: standin_calls.py BUILD_DIR SOURCE_DIR
"""
import concurrent.futures
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from standin_caller import (DROP_TIME_LEFT, Caller, StandIn, TestFailure, call_log, check,  # noqa: E402
                            drop_file, read_shared, screen_complete, screen_problems, time_left)

BACK_AT_HOST = "Back at the host: the door ended with exit level"
INACTIVITY_WARNING = "Warning: Inactivity timeout in 60 sec."
TIME_WARNING = "Warning: Less then 2 minutes remaining for this call."
TIME_EXPIRED = "Your time limit has expired, please call back tomorrow."
TIMEOUT_SCREEN = b"\x1b[0;1;31mThe line was quiet too long: goodbye.\r\n"


def wait_for_screen(caller, door_dir, timeout=10):
    caller.wait_for(lambda: screen_complete(caller.terminal, door_dir), timeout, "the whole screen")


def hung_up_by_door(caller, timeout):
    """The door dropped the line: the connection closes and the host's
    words after the door never arrive."""
    caller.wait_closed(timeout)
    check(BACK_AT_HOST.encode() not in caller.data, "the line stayed up after the door ended the call")


def key_ends_call(env, name, key):
    """One call that ends with `key`: the screen is whole, the key gives
    level 0 and the host takes the caller back. Returns (caller, report,
    drop file and host configuration while the door waited)."""
    caller = Caller(env.standin.port)
    try:
        log_before = call_log(env.standin.host)
        node = caller.log_in(name)
        check(node is not None, "%s found every node busy" % name)
        wait_for_screen(caller, env.door_dir)
        problems = screen_problems(caller.terminal, env.door_dir, log_before, name)
        check(not problems, "%s's screen:\n  %s" % (name, "\n  ".join(problems)))
        waiting = (drop_file(env.standin.host, node),
                   read_shared(os.path.join(env.standin.host, "EXPRESS.CF%d" % node)))
        time.sleep(env.hold_key)
        caller.send(key)
        caller.wait_for_text(BACK_AT_HOST + " 0.")
        report = env.standin.call_report()
        check(report[:3] == (node, name, 0), "host reported %r for %s on node %d" % (report, name, node))
        return caller, report, waiting
    finally:
        caller.close()


class Case:
    def __init__(self, build, source, work, clock=None, extra_args=(), text_files=None, hold_key=0.0):
        work = tempfile.mkdtemp(dir=work)
        self.build = build
        self.door_dir = os.path.join(source, "samples", "door")
        self.standin = StandIn(build, source, work, extra_args=extra_args, clock=clock, text_files=text_files)
        self.hold_key = hold_key


def calls_in_a_row(start):
    """A caller sees the sample's rows with her own entries dark grey; the
    drop file comes back changed only in TimeLeft, the host configuration
    unchanged; the call log gains one whole record, which the next caller
    sees in the newest row."""
    # 20 s of door time a second: the minute turns while the key is held.
    env = start(clock="2026-12-22 10:00:50*20", hold_key=0.8)
    log_start = call_log(env.standin.host)
    _, report, (drop_waiting, config_waiting) = key_ends_call(env, "Dagny Ostrowska", b"x")
    node = report[0]
    drop_back = drop_file(env.standin.host, node)
    changed = [i for i in range(len(drop_back)) if drop_back[i] != drop_waiting[i]]
    offset, size = DROP_TIME_LEFT
    check(set(changed) <= set(range(offset, offset + size)) and changed,
          "the drop file came back changed at %r, not just TimeLeft" % changed)
    # At least a minute has turned by the key (0.8 s held are 16 s of door
    # time past 10:00:50); how many more depends on how fast this machine
    # drew the screen, so a few are allowed.
    check(time_left(drop_waiting) == 30 and 26 <= time_left(drop_back) <= 29 and report[3] == time_left(drop_back),
          "TimeLeft %d before, %d after, host says %d" % (time_left(drop_waiting), time_left(drop_back), report[3]))
    config_back = read_shared(os.path.join(env.standin.host, "EXPRESS.CF%d" % node))
    check(config_back == config_waiting, "the host configuration came back changed")
    log_after = call_log(env.standin.host)
    check(log_after[:-1] == log_start and len(log_after) == len(log_start) + 1
          and log_after[-1]["name"] == "Dagny Ostrowska", "the call log did not gain exactly this call")

    # The next caller draws the log with the previous call as its newest row
    # (checked by screen_problems against the log as it now stands).
    key_ends_call(env, "Ann Example", b"\r")
    check(len(call_log(env.standin.host)) == len(log_start) + 2, "the second call was not booked once")
    check(env.standin.stop() == 0, "host_standin did not stop cleanly")


def inactivity(start):
    """120 s without a key warn, 180 s end the call with TIMEOUT shown and
    the line hung up; level 0, three minutes used."""
    env = start(clock="2026-12-22 10:00:00*40", text_files={"TIMEOUT.ANS": TIMEOUT_SCREEN})
    caller = Caller(env.standin.port)
    try:
        caller.log_in("Quiet Quentin")
        wait_for_screen(caller, env.door_dir)
        caller.wait_for_text(INACTIVITY_WARNING, 10)
        caller.wait_for_text("The line was quiet too long: goodbye.", 10)
        # The order on the wire, not when the bytes reached this test (a
        # loaded machine may hand both over at once), and the door's own
        # time of the ending: 180 s on the tick count is 10:02:59 or 10:03:00
        # by the time of day (a loaded door may print it some seconds later),
        # not the 10:02:00 of the warning.
        # (The door's random line may say "goodbye" too: the whole TIMEOUT
        # text is looked for.)
        check(caller.data.index(INACTIVITY_WARNING.encode()) < caller.data.index(b"quiet too long: goodbye"),
              "TIMEOUT was shown before the warning")
        caller.wait_for_text(" on Tuesday December 22, 2026.", 5)
        ended = re.search(rb"MORVAK: Inactivity occured at 10:0(\d):(\d\d)", caller.data)
        check(ended is not None and 179 <= int(ended.group(1)) * 60 + int(ended.group(2)) <= 200,
              "the call did not end 180 s after the last key: %r" % caller.data[-200:])
        hung_up_by_door(caller, 10)
    finally:
        caller.close()
    report = env.standin.call_report()
    check(report[2:4] == (0, 27), "inactivity ended with level %d, %d minutes left" % report[2:4])
    check(caller.data.count(INACTIVITY_WARNING.encode()) == 1, "the inactivity warning came more than once")


def midnight(start):
    """Started at 23:58:30 with 30 minutes, the door counts hour 0 as 24:
    28 minutes at 00:00. (Ten minutes from 23:50 cannot pass without a key:
    the call would end for inactivity first.)"""
    env = start(clock="2026-12-22 23:58:30*60", hold_key=1.7)
    _, report, _ = key_ends_call(env, "Night Owl", b" ")
    # The key comes past 00:00 (1.7 s held are 102 s of door time) but a
    # loaded machine may take minutes of door time more: 28 at 00:00, one
    # less for each minute after. Counting hour 0 as 0 would give about 1468.
    check(22 <= report[3] <= 28, "after midnight the host was told %d minutes left" % report[3])


def time_runs_out(start):
    """With two minutes left the warning shows once; at 0 the call ends with
    the expiry message and a hang-up, level 0."""
    env = start(clock="2026-12-22 10:00:30*30", extra_args=("--time-left", "2"))
    caller = Caller(env.standin.port)
    try:
        caller.log_in("Late Larry")
        caller.wait_for_text(TIME_WARNING, 10)
        caller.wait_for_text(TIME_EXPIRED, 10)
        hung_up_by_door(caller, 10)
    finally:
        caller.close()
    check(caller.data.count(TIME_WARNING.encode()) == 1, "the two-minute warning came more than once")
    report = env.standin.call_report()
    check(report[2:4] == (0, 0), "time expiry ended with level %d, %d minutes left" % report[2:4])


def caller_hangs_up(start):
    """A caller who hangs up while the door waits ends it with level 99; the
    drop file is still written back (the minute passed shows in it) and the
    call is booked."""
    env = start(clock="2026-12-22 10:00:55*20")
    log_start = call_log(env.standin.host)
    caller = Caller(env.standin.port)
    node = caller.log_in("Gone Gus")
    wait_for_screen(caller, env.door_dir)
    time.sleep(0.5)
    caller.close()
    report = env.standin.call_report()
    check(report[2] == 99, "a hang-up ended with level %d" % report[2])
    # A minute has turned by the hang-up (0.5 s are 10 s of door time past
    # 10:00:55), more on a loaded machine.
    check(26 <= time_left(drop_file(env.standin.host, node)) == report[3] <= 29,
          "the drop file was not written back after the hang-up")
    log_after = call_log(env.standin.host)
    check(len(log_after) == len(log_start) + 1 and log_after[-1]["name"] == "Gone Gus",
          "the hung-up call was not booked once")


def hotkey_bytes_are_keys(start):
    """Bytes equal to the codes of the sysop's Alt keys (164 Alt-J, 166
    Alt-L) and to IAC (255, sent doubled) are plain keys from a caller."""
    env = start()
    for byte in (164, 166, 255):
        key_ends_call(env, "Byte %d" % byte, bytes([byte]))


def host_stops(start):
    """Stopping the host while a door runs ends that door through its exit
    procedures (level 255), books the call and then ends the host."""
    env = start()
    caller = Caller(env.standin.port)
    try:
        caller.log_in("Stopped Stella")
        wait_for_screen(caller, env.door_dir)
        env.standin.process.send_signal(signal.SIGTERM)
        caller.wait_for_text(BACK_AT_HOST + " 255.")
    finally:
        caller.close()
    check(env.standin.call_report()[2] == 255, "the stopped door did not end with level 255")
    check(env.standin.next_line(15) == "host_standin: stopped", "the host did not say it stopped")
    check(env.standin.process.wait(15) == 0, "host_standin did not end cleanly")
    check(call_log(env.standin.host)[-1]["name"] == "Stopped Stella", "the stopped call was not booked")


def log_held_by_another_node(start):
    """Another node holds LASTCALL.DAT with deny-all for three seconds as the
    call ends: the host waits for the log and books the call."""
    env = start()
    log_name = os.path.join(env.standin.host, "LASTCALL.DAT")
    booked_before = len(call_log(env.standin.host))
    caller = Caller(env.standin.port)
    holder = None
    try:
        caller.log_in("Patient Paula")
        wait_for_screen(caller, env.door_dir)
        holder = subprocess.Popen([os.path.join(env.build, "host_files"), "hold", log_name, "readwrite", "denyall",
                                   "3"], stdout=subprocess.PIPE, text=True)
        check(holder.stdout.readline() == "holding\n", "the other node could not hold the log")
        caller.send(b"x")
        caller.wait_for_text(BACK_AT_HOST + " 0.", timeout=20)
    finally:
        caller.close()
        if holder is not None:
            holder.wait(10)
    booked = call_log(env.standin.host)
    check(len(booked) == booked_before + 1 and booked[-1]["name"] == "Patient Paula",
          "the call made while the log was held was not booked: %r" % booked[booked_before:])


def two_hosts_one_directory(start):
    """A second stand-in given a host directory that one already keeps, on
    another port, refuses to start and says why."""
    env = start()
    second = subprocess.Popen(
        [os.path.join(env.build, "host_standin"), "--host", env.standin.host, "--door-dir", env.door_dir,
         "--door", os.path.join(env.build, "vemo_rx"), "--port", "0"],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        out, err = second.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        second.kill()
        out, err = second.communicate()
    check(second.returncode == 2, "the second stand-in ended with %r, not 2: %r" % (second.returncode, out))
    check("host directory" in err, "the second stand-in did not say why: %r" % err)


CASES = [calls_in_a_row, two_hosts_one_directory, log_held_by_another_node, host_stops, inactivity, midnight, time_runs_out, caller_hangs_up, hotkey_bytes_are_keys]


def run_case(case, build, source):
    started_hosts = []

    def start(**settings):
        env = Case(build, source, work, **settings)
        started_hosts.append(env.standin)
        return env

    with tempfile.TemporaryDirectory() as work:
        started = time.monotonic()
        try:
            case(start)
            return case.__name__, None, time.monotonic() - started
        except TestFailure as failure:
            return case.__name__, str(failure), time.monotonic() - started
        finally:
            for standin in started_hosts:
                standin.__exit__(None, None, None)


def main():
    build, source = (os.path.abspath(path) for path in sys.argv[1:3])
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(len(CASES)) as pool:
        for name, failure, seconds in pool.map(lambda case: run_case(case, build, source), CASES):
            print("%-24s %s (%.1f s)" % (name, "ok" if failure is None else "FAILED", seconds))
            if failure is not None:
                failed += 1
                print("  " + failure.replace("\n", "\n  "))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
