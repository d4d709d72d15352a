#!/usr/bin/env python3
"""Fails when a source folder includes a header of a folder that its library does not link,
or when folders link each other round: either lets two folders depend on each other.

Arguments: the source tree, and the link graph that the build wrote, one line a folder:
the folder, then the libraries that its library links."""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^/"]+)/', re.MULTILINE)


def read_graph(path):
    lines = pathlib.Path(path).read_text().splitlines()
    links = {line.split()[0]: line.split()[1:] for line in lines if line.strip()}
    return {folder: {dep for dep in deps if dep in links} for folder, deps in links.items()}


def reachable(graph, start):
    seen, todo = set(), list(graph[start])
    while todo:
        folder = todo.pop()
        if folder not in seen:
            seen.add(folder)
            todo.extend(graph[folder])
    return seen


def faults(source, graph):
    below = {folder: reachable(graph, folder) for folder in graph}
    for folder in sorted(graph):
        if folder in below[folder]:
            yield f"{folder} links itself back through {', '.join(sorted(below[folder]))}"
        for path in sorted((source / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp", ".c"):
                continue
            for included in INCLUDE.findall(path.read_text(errors="replace")):
                if included in graph and included != folder and included not in below[folder]:
                    back = f", and {included} links {folder}" if folder in below[included] else ""
                    yield f"{path.relative_to(source)} includes {included}/, which {folder} does not link{back}"


def main():
    source, graph = pathlib.Path(sys.argv[1]), read_graph(sys.argv[2])
    found = list(faults(source, graph))
    for fault in found:
        print(fault)
    print(f"{len(graph)} folders, {len(found)} faults")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
