"""The caller's screen of the sample BBS, seen by an independent terminal.

The door runs as a host would start it for a remote caller (caller_capture
records every byte the caller's port is given); those bytes are fed to a
pyte screen of 80 x 25, CP437 decoded, and the result is compared cell for
cell, characters and colours, with the door's own local page (its screen
dump at the end of the run).

Usage: door_caller_screen.py BUILD_DIR DOOR_DIR HOST_DIR NODE
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from output_terminal_compare import COLUMNS, ROWS, differences, pyte_page  # noqa: E402


def read_dump(path):
    lines = open(path, encoding="utf-8").read().split("\n")
    characters = [list(line) for line in lines[:ROWS]]
    attributes = [[int(line[i:i + 2], 16) for i in range(0, 2 * COLUMNS, 2)] for line in lines[ROWS:2 * ROWS]]
    return characters, attributes


def main():
    build, door, samples_host, node = sys.argv[1:5]
    with tempfile.TemporaryDirectory() as work:
        # The door writes the drop file back when it ends: it gets a copy.
        host = os.path.join(work, "host")
        shutil.copytree(samples_host, host)
        dump = os.path.join(work, "page.txt")
        env = dict(os.environ, PCEXPRESS=host, MORVAK_SCREEN_DUMP=dump, MORVAK_LOCAL_TERMINAL="off")
        result = subprocess.run([os.path.join(build, "caller_capture"), "-N" + node], cwd=door, env=env,
                                stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=30)
        if result.returncode != 0:
            print("caller_capture ended with level %d" % result.returncode)
            return 1
        sent = result.stdout
        if len(sent) < 500:
            print("the caller was sent only %d bytes: not a remote run?" % len(sent))
            return 1
        local = read_dump(dump)
    # The caller's screen was cleared by the door first; pyte starts blank too.
    reference = pyte_page(sent)
    found = differences(local, reference)
    for column, row, mine, theirs in found[:20]:
        print("column %d row %d: local %r, caller's terminal %r" % (column, row, mine, theirs))
    if found:
        print("%d cells differ" % len(found))
        return 1
    print("caller's screen matches the local page: %d bytes, %d cells" % (len(sent), COLUMNS * ROWS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
