#!/usr/bin/env python3
"""Times two or more builds of webpconv-bench against each other in alternating runs, for
a machine whose load changes while it runs: each build converts the same input in turn,
the order reversed every round, after one warm-up each. Prints, per build, the medians of
the driver's own time (ms= alone, batch_ms= as a batch), the process's wall time and its
CPU time (user + system, from wait4), the highest peak resident memory of its runs, and for every build after the first the median of
its per-round ratios to the first, with their range.

  bench/alternate.py [--runs N] [--format png] [--cpus LIST] [--batch] NAME=BENCH[:each] ... -- FILE...

NAME=BENCH names a webpconv-bench; ":each" passes it --each (builds since the batch
pipeline; before it the driver converted each file alone without that flag). Each runs
in its own folder, where the decoder library is looked for. --cpus runs them under
`taskset -c LIST`; --batch converts all the files as one batch, else each file is timed
on its own.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--format", default="png")
    parser.add_argument("--cpus")
    parser.add_argument("--batch", action="store_true")
    parser.add_argument("builds", nargs="+", metavar="NAME=BENCH[:each]")
    if "--" not in sys.argv:
        parser.error("name the builds, then -- and the files")
    split = sys.argv.index("--")
    args = parser.parse_args(sys.argv[1:split])
    builds_text, files = args.builds, sys.argv[split + 1:]
    builds = []
    for text in builds_text:
        name, path = text.split("=", 1)
        each = path.endswith(":each")
        builds.append((name, os.path.abspath(path[:-5] if each else path), each))

    def once(build, inputs):
        name, path, each = build
        out = tempfile.mkdtemp(prefix="alternate-")
        argv = [path, "--format", args.format, "--out-dir", out, *(["--each"] if each else []), *inputs]
        if args.cpus:
            argv = ["taskset", "-c", args.cpus, *argv]
        start = time.perf_counter()
        process = subprocess.Popen(argv, cwd=os.path.dirname(path), stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
        text = process.stdout.read().decode()
        _, status, usage = os.wait4(process.pid, 0)
        wall = (time.perf_counter() - start) * 1000
        shutil.rmtree(out)
        if status != 0:
            sys.exit(f"{name} failed:\n{text}")
        times = [float(t) for t in re.findall(r"(?:batch_)?ms=([\d.]+)", text)]
        return {"driver": sum(times), "wall": wall, "cpu": (usage.ru_utime + usage.ru_stime) * 1000,
                "peak": usage.ru_maxrss / 1024}

    sets = [files] if args.batch else [[f] for f in files]
    for inputs in sets:
        for build in builds:
            once(build, inputs)
        samples = {build[0]: [] for build in builds}
        for r in range(args.runs):
            for build in builds if r % 2 == 0 else builds[::-1]:
                samples[build[0]].append(once(build, inputs))
        what = f"{len(inputs)} files as one batch" if args.batch else os.path.basename(inputs[0])
        print(f"{what}: {args.runs} rounds, {'CPUs ' + args.cpus if args.cpus else 'every CPU'}, "
              f"load average {os.getloadavg()[0]:.2f} after")
        first = builds[0][0]
        for name, _, _ in builds:
            s = samples[name]
            row = [f"  {name:10}"] + [f"{k} {statistics.median(x[k] for x in s):8.1f} ms" for k in ("driver", "wall", "cpu")]
            row.append(f"peak {max(x['peak'] for x in s):7.1f} MiB")
            if name != first:
                for k in ("driver", "cpu"):
                    ratios = [x[k] / y[k] for x, y in zip(s, samples[first])]
                    row.append(f"{k}/{first} {statistics.median(ratios):.3f} [{min(ratios):.2f}..{max(ratios):.2f}]")
            print("  ".join(row), flush=True)


if __name__ == "__main__":
    main()
