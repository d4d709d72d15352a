#!/usr/bin/env python3
"""Every GoogleTest program that ctest runs, as a case's command or handed to a script,
carries the hang guard (tests/support/hang_guard.cpp), which fails a case that hangs by
name, saying so: the guard's message is in the program.

  hang_guard_test.py BUILD
"""
import json
import os
import subprocess
import sys
from pathlib import Path

GOOGLETEST = b"gtest_filter"  # a flag that every GoogleTest program reads
GUARD = b"has not ended after"  # the guard's message


def programs(build):
    """The files in `build` that ctest's cases run or hand to what they run."""
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                             capture_output=True, text=True, check=True)
    found = set()
    for case in json.loads(listing.stdout)["tests"]:
        for word in case.get("command", []):
            path = Path(word)
            if path.is_file() and os.access(path, os.X_OK) and path.resolve().is_relative_to(Path(build).resolve()):
                found.add(path)
    return found


def main():
    build = sys.argv[1]
    googletest = [path for path in programs(build) if GOOGLETEST in path.read_bytes()]
    if not googletest:
        sys.exit(f"FAIL: ctest runs no GoogleTest program in {build}")
    unguarded = sorted(str(path) for path in googletest if GUARD not in path.read_bytes())
    for path in unguarded:
        print(f"FAIL: {path} has no hang guard: make it with add_gtest")
    print(f"{len(googletest) - len(unguarded)} of {len(googletest)} GoogleTest programs have the hang guard")
    sys.exit(1 if unguarded else 0)


main()
