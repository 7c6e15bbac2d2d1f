"""Checks the shape of the source tree against the rules docs/ARCHITECTURE.md
gives for it, so that a change that breaks one is caught at once:

- no folder holds more than 30 % of the code's lines (the code the door and
  its tools are built from: tests, benchmarks and fuzz targets not counted;
  a folder's own files, not its subfolders);
- platform/ keeps at most eight files at its root;
- no two modules of platform/ or door/ include each other in a circle
  (a module is a header and its .cpp);
- no circle of includes runs between folders, runtime/'s three subsystems
  counted as one (they call each other by design);
- platform/'s rooms stand in layers: lines, terminal, pc, dos, then the root,
  and a room includes only rooms below it (and base/);
- nothing outside platform/ that the door is built from includes a Linux
  header;
- every module of platform/ and the layers above it is named in its
  folder's row of the tables in docs/ARCHITECTURE.md.

Usage: code_layout.py SOURCE_DIR
"""
import os
import re
import sys

CODE_SUFFIXES = (".cpp", ".h")
SKIPPED_DIRS = {"build", ".git", "node_modules", "samples", "corpus"}
FOLDER_SHARE_LIMIT = 0.30
PLATFORM_ROOT_FILE_LIMIT = 8
ROOM_LAYERS = ["platform/lines", "platform/terminal", "platform/pc", "platform/dos", "platform"]
NOT_PRODUCT_CODE = ("tests", "bench", "fuzz")
ABOVE_THE_WALL = ("base", "comm", "door", "runtime", "shell", "transfer")
TABLED_FOLDERS = ABOVE_THE_WALL + ("platform",)
LINUX_HEADER = re.compile(r"#include\s*<(unistd|fcntl|poll|termios|signal|pthread|dirent|pty|sys/[a-z_]+|"
                          r"netinet/[a-z_]+|arpa/[a-z_]+|linux/[a-z_]+)\.h>")
PROJECT_INCLUDE = re.compile(r'#include\s*"([^"]+)"')


def code_files(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and not d.startswith("build-"))
        for name in sorted(files):
            if name.endswith(CODE_SUFFIXES):
                yield os.path.relpath(os.path.join(folder, name), root)


def module_of(path):
    return os.path.splitext(path)[0]


def strongly_connected(graph):
    """Tarjan's algorithm; returns every component of more than one node."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for target in sorted(graph.get(node, ())):
            if target not in index:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in on_stack:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in index:
            visit(node)
    return found


def room_of(folder):
    for room in sorted(ROOM_LAYERS, key=len, reverse=True):
        if folder == room or folder.startswith(room + "/"):
            return room
    return None


def table_rows(root):
    """The rows of docs/ARCHITECTURE.md's tables by their first cell's
    folder (`pc/` for platform/pc, `root` for platform/ itself)."""
    rows = {}
    with open(os.path.join(root, "docs", "ARCHITECTURE.md"), encoding="utf-8") as handle:
        for line in handle:
            cells = line.split("|")
            if line.startswith("|") and len(cells) > 2:
                rows[cells[1].strip().strip("`")] = cells[2]
    return rows


def row_key(folder):
    if folder == "platform":
        return "root"
    if folder.startswith("platform/"):
        return folder[len("platform/"):] + "/"
    return folder + "/"


def undocumented_modules(root, files):
    rows = table_rows(root)
    problems = []
    for module in sorted({module_of(p) for p in files if p.split("/")[0] in TABLED_FOLDERS}):
        folder, name = os.path.split(module)
        row = rows.get(row_key(folder))
        if row is None:
            problems.append(f"{folder}/ has no row in the tables of docs/ARCHITECTURE.md")
        elif not re.search(r"(?<![\w.])" + re.escape(name) + r"(?![\w])", row):
            problems.append(f"{module} is not named in the {row_key(folder)} row of docs/ARCHITECTURE.md")
    return sorted(set(problems))


def folder_node(folder):
    return "runtime" if folder == "runtime" or folder.startswith("runtime/") else folder


def main(root):
    problems = []
    files = list(code_files(root))
    existing = set(files)
    lines_of, includes_of = {}, {}
    for path in files:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as handle:
            text = handle.read()
        lines_of[path] = text.count("\n")
        includes_of[path] = [p for p in PROJECT_INCLUDE.findall(text) if p in existing]
        top = path.split("/")[0]
        if top in ABOVE_THE_WALL:
            for match in LINUX_HEADER.finditer(text):
                problems.append(f"{path} is above platform/ but includes <{match.group(1)}.h>")

    product = {p: n for p, n in lines_of.items() if p.split("/")[0] not in NOT_PRODUCT_CODE}
    total = sum(product.values())
    per_folder = {}
    for path, count in product.items():
        per_folder[os.path.dirname(path)] = per_folder.get(os.path.dirname(path), 0) + count
    for folder, count in sorted(per_folder.items()):
        if count > FOLDER_SHARE_LIMIT * total:
            problems.append(f"{folder}/ holds {count} of {total} lines ({100.0 * count / total:.0f} %)")

    root_files = [p for p in files if os.path.dirname(p) == "platform"]
    if len(root_files) > PLATFORM_ROOT_FILE_LIMIT:
        problems.append(f"platform/ has {len(root_files)} files at its root: {', '.join(root_files)}")

    modules, folders = {}, {}
    for path, included in includes_of.items():
        source = module_of(path)
        for target_path in included:
            target = module_of(target_path)
            if target != source:
                modules.setdefault(source, set()).add(target)
            a, b = folder_node(os.path.dirname(path)), folder_node(os.path.dirname(target_path))
            if a != b:
                folders.setdefault(a, set()).add(b)
            room, target_room = room_of(os.path.dirname(path)), room_of(os.path.dirname(target_path))
            if room and target_room and ROOM_LAYERS.index(target_room) > ROOM_LAYERS.index(room):
                problems.append(f"{path} ({room}) includes {target_path} from the higher room {target_room}")
            if room and not target_room and target_path.split("/")[0] != "base":
                problems.append(f"{path} ({room}) includes {target_path} from above the platform")

    guarded = {m: t for m, t in modules.items() if m.startswith(("platform/", "door/"))}
    guarded = {m: {t for t in targets if t.startswith(("platform/", "door/"))} for m, targets in guarded.items()}
    for component in strongly_connected(guarded):
        problems.append("modules include each other in a circle: " + " -> ".join(component))
    for component in strongly_connected(folders):
        problems.append("folders include each other in a circle: " + " -> ".join(component))

    problems += undocumented_modules(root, files)

    for problem in problems:
        print("layout:", problem)
    print(f"{len(files)} files checked, {total} lines of code in {len(per_folder)} folders; {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
