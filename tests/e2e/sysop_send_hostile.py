"""The sysop sends a whole download folder (Alt-Z with D:\\*.*) from a real
door's console to rz behind a telnet caller, and the folder holds entries
whose Linux names read as DOS paths lead out of it ("..\\..\\secret.txt")
or to a case twin: every entry arrives with its own bytes under its own
name, and nothing outside the folder is sent.

Usage: sysop_send_hostile.py BUILD_DIR SOURCE_DIR
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_viewers import caller_and_viewer, caller_cells, first_difference  # noqa: E402
from standin_caller import StandIn, TestFailure, check, run_checks  # noqa: E402
from sysop_send_file import ALT_Z, FILL, SEND_PROMPT, HeldReceiver  # noqa: E402

MASK = "D:\\*.*"
# Entry name, the name rz must write, the entry's bytes.
ENTRIES = [
    (b"..\\..\\secret.txt", b"..%5C..%5Csecret.txt", b"the entry with dots\n"),
    (b"..\\" * 12 + b"etc\\hostname", b"..%5C" * 12 + b"etc%5Chostname", b"the entry named like a host file\n"),
    (b"Twin.TXT", b"Twin.TXT", b"the upper twin\n"),
    (b"twin.txt", b"twin.txt", b"the lower twin\n"),
]


def sysop_send_hostile(build, source, work):
    door_dir = os.path.join(source, "samples", "door")
    folder = os.path.join(work, "a", "b", "dl")
    received = os.path.join(work, "received")
    os.makedirs(folder)
    os.makedirs(received)
    with open(os.path.join(work, "a", "secret.txt"), "wb") as out:
        out.write(b"outside the folder\n")
    for name, _, data in ENTRIES:
        with open(os.path.join(folder.encode(), name), "wb") as out:
            out.write(data)
    with StandIn(build, source, work, environment={"MORVAK_DRIVES": "D=%s" % folder, "TZ": "UTC"}) as standin:
        receiver = None
        receiver_failure = None
        with caller_and_viewer(standin, "Hal Hostile", door_dir) as (caller, viewer, _):
            try:
                viewer.wait_for(lambda: first_difference(viewer.cells(), caller_cells(caller)) is None, 10,
                                "the caller's screen")
                viewer.send(ALT_Z)
                viewer.wait_for(lambda: SEND_PROMPT in viewer.screen.display[0], 10, "the send prompt")
                viewer.send(MASK.encode())
                viewer.wait_for(lambda: viewer.screen.display[1].startswith(" [" + MASK + FILL), 10, "the typed mask")
                caller.socket.settimeout(None)
                receiver = HeldReceiver(caller.socket, received)
                receiver.release()
                viewer.send(b"\r")
                try:
                    receiver.finish()
                except TestFailure as failure:
                    receiver_failure = failure
            finally:
                if receiver is not None and receiver.process.poll() is None:
                    receiver.process.kill()
                    receiver.process.wait()
            if receiver_failure is None:
                viewer.send(b"x")
                report = standin.call_report()
                check(report[2] == 0, "the viewer's key ended the door with level %d" % report[2])
    have = {}
    for name in os.listdir(received.encode()):
        with open(os.path.join(received.encode(), name), "rb") as got:
            have[name] = got.read()
    wanted = {receiver_name: data for _, receiver_name, data in ENTRIES}
    if have != wanted:
        raise TestFailure("rz got %r, not %r (%s)" % (sorted(have.items()), sorted(wanted.items()), receiver_failure))
    if receiver_failure is not None:
        raise receiver_failure


if __name__ == "__main__":
    sys.exit(run_checks("sysop send hostile names", sysop_send_hostile))
