#!/usr/bin/env python3
"""Fails when a source file includes a header from a folder above its own, or when includes run in a
circle. The floors are read from the README's layout section, the line that begins "Floors, from the
bottom:", so the order is written down once."""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SRC = ROOT / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def floors():
    for line in (ROOT / "README.md").read_text().splitlines():
        if line.startswith("Floors, from the bottom:"):
            return {name: i for i, name in enumerate(re.findall(r"`([a-z_]+)/`", line))}
    sys.exit("check_layers: the README has no line beginning 'Floors, from the bottom:'")


def main():
    order = floors()
    problems = []
    graph = {}
    for path in sorted(SRC.rglob("*")):
        if path.suffix not in (".hpp", ".cpp"):
            continue
        rel = path.relative_to(SRC)
        folder = rel.parts[0] if len(rel.parts) > 1 else None
        if folder not in order:
            problems.append(f"{rel}: not in a folder of the README's floors")
            continue
        graph[str(rel)] = []
        for inc in INCLUDE.findall(path.read_text()):
            target = SRC / inc
            if not target.exists():
                problems.append(f"{rel}: includes {inc}, which is not a file under src/")
                continue
            graph[str(rel)].append(inc)
            up = inc.split("/")[0]
            if up not in order:
                problems.append(f"{rel}: includes {inc}, from a folder that is not a floor")
            elif order[up] > order[folder]:
                problems.append(f"{rel}: includes {inc}, from {up}/, above {folder}/")
    # Circles of files, which a strict order of folders cannot show inside one folder.
    state = {}

    def visit(node, path):
        state[node] = 1
        for nxt in graph.get(node, ()):
            if state.get(nxt) == 1:
                problems.append("includes run in a circle: " + " -> ".join(path[path.index(nxt):] + [nxt]))
            elif nxt not in state:
                visit(nxt, path + [nxt])
        state[node] = 2

    for node in graph:
        if node not in state:
            visit(node, [node])
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        sys.exit(f"check_layers: {len(problems)} problem(s)")
    print(f"check_layers: {len(graph)} files, {len(order)} floors, no include runs up or in a circle")


if __name__ == "__main__":
    main()
