"""Measures webpconv-bench against dwebp, vips and ImageMagick and writes bench/RESULTS.md
and bench/time_ratios.png. Started by bench/compare, which installs the tools and builds
webpconv-bench first.

In the per-file tables every conversion is its own process (ours with --each, each file
alone as before the batch pipeline), run once to warm up and then --runs times, the tools
taking turns so that a change in the machine's load hits them alike. Beside the peers they
hold two references: dwebp -mt (PNG and BMP), and decoding alone (webpconv-bench
--decode-only: the file read, WebPDecodeBGRA on one thread, the pixels freed, nothing
written), the floor that a conversion on one thread cannot go below. The batch section
converts whole sets of files as one batch: ours through the pipeline, on every core and on
one worker, against xargs -P<cores> dwebp, vips file by file and one mogrify process; after
a warm-up of each tool on one file, --runs rounds. The scaling section runs ours (the
batches, and the PNG_HARD_FILES each alone), decoding alone and xargs dwebp under taskset on
the first 1, 2, 4, 8 and all of the cores; its floor is webpconv-bench --decode-only over
the same files, which decodes them as many at once as it has cores. Wall time is taken
around the process (or the processes), peak memory from /usr/bin/time -v; figures are
medians. --batch-only measures the batch section alone and replaces only that section of
RESULTS.md, and --scaling-only the same for the scaling section, keeping its hand-written
end (from "Where the curve bends:" on).
--single-only measures the per-file tables of the PNG_HARD_FILES alone and replaces only the
per-file part of RESULTS.md (the targets, the medians, the chart and the three format
tables, then of those four files); the small files, the batch section and the notes stay.
"""
import argparse
import datetime
import filecmp
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
RESULTS = ROOT / "bench" / "RESULTS.md"
CHART = ROOT / "bench" / "time_ratios.png"
WALLPAPERS = Path("/usr/share/backgrounds/gnome")
WORK = Path(tempfile.gettempdir()) / "webpconv-compare"
# The real ImageMagick binary: /usr/bin/convert may be shadowed by a wrapper on PATH.
CONVERT = os.path.realpath("/usr/bin/convert")
COMPARE = os.path.realpath("/usr/bin/compare")
MOGRIFY = os.path.realpath("/usr/bin/mogrify")
CORES = len(os.sched_getaffinity(0))
# A wallpaper cut into 256×256 tiles: all of them make the batch section's small files, the
# first SMALL_BATCH the older table of small files.
TILES = 256
SMALL_BATCH = 200
# Ours held to one core: the PNG encoder runs one worker for each core the process may
# use, so this is its one-worker figure. The other formats use one core either way.
ONE_CORE = "ours-1"
PEERS = {"png": [ONE_CORE, "dwebp", "vips", "convert"], "jpg": ["vips", "convert"],
         "bmp": ["dwebp", "vips", "convert"]}
# Measured beside the peers in the per-file tables only: dwebp with libwebp's threaded
# decoding (it writes no JPEG), and our decoder alone on one thread, which writes nothing.
DWEBP_MT = "dwebp-mt"
DECODE_ONLY = "decode"
REFERENCES = {"png": [DWEBP_MT, DECODE_ONLY], "jpg": [DECODE_ONLY], "bmp": [DWEBP_MT, DECODE_ONLY]}
TOOL_NAMES = {ONE_CORE: "ours, 1 core", DWEBP_MT: "dwebp -mt", DECODE_ONLY: "decode alone"}
FORMAT_NAMES = {"png": "PNG", "jpg": "JPEG", "bmp": "BMP"}
# The peer each format's time is held against, and the largest ratio allowed.
TARGETS = {"png": ("dwebp", 0.5), "jpg": ("vips", 0.8), "bmp": ("dwebp", 1.0)}
# The PNG encoder's targets on every core: against its own time on one core, and against
# dwebp on the files where it had most to gain.
PNG_ONE_CORE_TARGET = 0.70
# The lossy 4096×4096 wallpapers among them: JPEG and BMP against decoding alone on each.
HARD_WALLPAPERS = ["pixels-l.webp", "adwaita-l.webp", "symbolic-l.webp"]
PNG_HARD_FILES = [*HARD_WALLPAPERS, "lossless-alpha.webp"]
PNG_HARD_TARGET = 0.40
PNG_HARD_MT_TARGET = 0.30
DECODE_ONLY_TARGETS = {"jpg": 0.75, "bmp": 0.75}
BATCH_TARGETS = {"png": 0.5, "bmp": 1.0}
MIB = 1 << 20
# The batch section: its tools, and for each format the largest ratio allowed of a batch's
# time on every core to its time on one worker.
BATCH_TOOLS = ["ours", ONE_CORE, "dwebp", "vips", "mogrify"]
BATCH_TOOL_NAMES = {"ours": "ours", ONE_CORE: "ours, 1 worker", "dwebp": f"xargs -P{CORES} dwebp",
                    "vips": "vips file by file", "mogrify": "mogrify"}
BATCH_ONE_WORKER_TARGETS = {"png": 0.58, "jpg": 0.60, "bmp": 0.60}
BATCH_SECTION = "## Batches on every core"
# The driver's own timings of one file as a batch and alone, taking turns: enough of them
# that the median can show a 3 % difference.
ONE_ITEM_RUNS = 9
ONE_ITEM_TOLERANCE = 1.03
# The scaling section: each tool on the first 1, 2, 4, 8 and all of the cores the process may
# use; the peak memory of the single files to PNG on two cores and on all, against decoding
# alone's on as many.
SCALING_SECTION = "## Scaling with the cores"
SCALING_CORES = sorted({n for n in (1, 2, 4, 8) if n < CORES} | {CORES})
SCALING_MEMORY_CORES = sorted({min(2, CORES), CORES})
SCALING_MEMORY_MARGIN = 16 * MIB
FLOOR = "floor"
# The hand-written end of the scaling section, which the script keeps.
BEND_NOTE = "Where the curve bends:"


def run(argv, feed=None, **kwargs):
    return subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          input=feed.encode() if feed is not None else None, **kwargs)


# The corpus ------------------------------------------------------------------------------


def make_corpus():
    """Returns the files of the per-file tables and the TILES small files."""
    made = WORK / "corpus"
    made.mkdir(parents=True, exist_ok=True)
    source = WALLPAPERS / "symbolic-d.webp"

    def once(path, *commands):
        if not path.exists():
            for command in commands:
                run(command)
        return path

    png = made / "source.png"
    alpha = once(
        made / "lossless-alpha.webp",
        # A flat drawing behind a radial fade to transparent corners.
        [CONVERT, str(source), "(", "-size", "4096x4096", "radial-gradient:white-black", ")",
         "-alpha", "off", "-compose", "CopyOpacity", "-composite", str(png)],
        ["cwebp", "-quiet", "-lossless", str(png), "-o", str(made / "lossless-alpha.webp")],
    )
    png.unlink(missing_ok=True)
    photo = WALLPAPERS / "adwaita-l.webp"
    small = []
    for name, geometry, extra in [
        ("small-256", "256x256+1900+1900", []),
        ("small-64", "64x64+2000+2000", []),
        ("small-16", "16x16+2000+2000", []),
        ("small-256-alpha", "256x256+1900+1900", ["-lossless"]),
    ]:
        tile = made / f"{name}.png"
        fade = ["(", "-size", "256x256", "radial-gradient:white-black", ")", "-alpha", "off",
                "-compose", "CopyOpacity", "-composite"] if extra else []
        small.append(once(made / f"{name}.webp",
                          [CONVERT, str(photo), "-crop", geometry, "+repage", *fade, str(tile)],
                          ["cwebp", "-quiet", *extra, str(tile), "-o", str(made / f"{name}.webp")]))
        tile.unlink(missing_ok=True)

    batch_dir = made / "batch"
    batch_dir.mkdir(exist_ok=True)
    batch = [batch_dir / f"tile-{i:03}.webp" for i in range(TILES)]
    if not all(p.exists() for p in batch):
        run([CONVERT, str(WALLPAPERS / "licorice-l.webp"), "-crop", "256x256", "+repage",
             str(batch_dir / "tile-%03d.png")])
        for p in batch:
            run(["cwebp", "-quiet", str(p.with_suffix(".png")), "-o", str(p)])
        for p in batch_dir.glob("*.png"):
            p.unlink()

    files = sorted(WALLPAPERS.glob("*.webp")) + [alpha] + small
    return files, batch


def describe(path):
    """Width, height and whether the image is lossless, as webpinfo reads them."""
    out = subprocess.run(["webpinfo", "-summary", str(path)], capture_output=True, text=True).stdout
    width = int(re.search(r"Width: (\d+)", out).group(1))
    height = int(re.search(r"Height: (\d+)", out).group(1))
    return width, height, "Format: Lossless" in out


# The tools --------------------------------------------------------------------------------


def ours(tool, fmt, out_dir, bench, each=False):
    """The start of our command line, before the input files: the files as one batch, or
    with `each` each file alone."""
    one_core = ["taskset", "-c", str(min(os.sched_getaffinity(0)))] if tool == ONE_CORE else []
    return [*one_core, str(bench), "--format", fmt, "--out-dir", str(out_dir), *(["--each"] if each else [])]


def command(tool, fmt, source, out_dir, bench):
    """The argument list that converts `source` into `out_dir`, and the output's path (None
    for decoding alone, which writes nothing)."""
    out = out_dir / f"{source.name}.{fmt}"
    if tool in ("ours", ONE_CORE):
        return [*ours(tool, fmt, out_dir, bench, each=True), str(source)], out
    if tool in ("dwebp", DWEBP_MT):
        return ["dwebp", "-quiet", *(["-mt"] if tool == DWEBP_MT else []), *(["-bmp"] if fmt == "bmp" else []),
                str(source), "-o", str(out)], out
    if tool == DECODE_ONLY:
        return [str(bench), "--decode-only", str(source)], None
    if tool == "vips":
        return ["vips", "copy", str(source), str(out) + ("[Q=75]" if fmt == "jpg" else "")], out
    return [CONVERT, str(source), *(["-quality", "75"] if fmt == "jpg" else []), str(out)], out


def measure(argv, cwd, feed=None):
    """Runs one process; returns its wall time in seconds and its peak memory in bytes. For
    a process that starts others, GNU time reports the largest peak of any one of them."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        start = time.perf_counter()
        run(["/usr/bin/time", "-v", "-o", report.name, *argv], feed, cwd=cwd)
        elapsed = time.perf_counter() - start
        peak_kib = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", report.read()).group(1))
    return elapsed, peak_kib * 1024


def identical(a, b):
    """True when ImageMagick finds no pixel that differs between two image files."""
    result = subprocess.run([COMPARE, "-metric", "AE", str(a), str(b), "null:"], capture_output=True, text=True)
    return result.returncode == 0 and result.stderr.strip() == "0"


# Measuring ---------------------------------------------------------------------------------


def measure_format(fmt, files, runs, bench, out_root):
    """Per file: each tool's median time and memory, its output's size, and for the
    lossless formats whether our pixels equal dwebp's."""
    tools = ["ours", *single_file_peers(fmt)]
    rows = []
    for source in files:
        width, height, lossless = describe(source)
        row = {"file": source, "size": (width, height), "lossless": lossless, "input": source.stat().st_size,
               "time": {}, "memory": {}}
        samples = {tool: [] for tool in tools}
        outputs = {}
        for tool in tools:  # the warm-up, which also leaves the outputs to be compared
            out_dir = out_root / tool
            out_dir.mkdir(parents=True, exist_ok=True)
            argv, outputs[tool] = command(tool, fmt, source, out_dir, bench)
            measure(argv, bench.parent)
        outputs.pop(DECODE_ONLY, None)
        row["bytes"] = {tool: out.stat().st_size for tool, out in outputs.items()}
        if fmt != "jpg":
            row["identical"] = identical(outputs["ours"], outputs["dwebp"])
        if ONE_CORE in tools:
            row["same_bytes"] = filecmp.cmp(outputs["ours"], outputs[ONE_CORE], shallow=False)
        for out in outputs.values():
            out.unlink()
        for _ in range(runs):
            for tool in tools:
                argv, out = command(tool, fmt, source, out_root / tool, bench)
                samples[tool].append(measure(argv, bench.parent))
                if out is not None:
                    out.unlink()
        for tool in tools:
            row["time"][tool] = statistics.median(s[0] for s in samples[tool])
            row["memory"][tool] = statistics.median(s[1] for s in samples[tool])
        rows.append(row)
        print(f"  {fmt} {source.name}: " + ", ".join(f"{t} {row['time'][t] * 1000:.0f} ms" for t in tools),
              flush=True)
    return rows


def measure_batch(fmt, batch, runs, bench, out_root):
    """Wall time of one call of ours converting each file alone (--each, as the figures
    before the batch pipeline were taken), and of one process a file for each peer."""
    timings = {}
    out_dir = out_root / "batch"
    for _ in range(runs + 1):  # the first round warms up
        for tool in ["ours", *PEERS[fmt]]:
            shutil.rmtree(out_dir, ignore_errors=True)
            out_dir.mkdir(parents=True)
            start = time.perf_counter()
            if tool in ("ours", ONE_CORE):
                run([*ours(tool, fmt, out_dir, bench, each=True), *map(str, batch)], cwd=bench.parent)
            else:
                for source in batch:
                    run(command(tool, fmt, source, out_dir, bench)[0])
            timings.setdefault(tool, []).append(time.perf_counter() - start)
    shutil.rmtree(out_dir, ignore_errors=True)
    return {tool: statistics.median(samples[1:]) for tool, samples in timings.items()}


# The batch section ----------------------------------------------------------------------------


def batch_tools(fmt):
    return [t for t in BATCH_TOOLS if not (t == "dwebp" and fmt == "jpg")]  # dwebp writes no JPEG


def run_batch(tool, fmt, sources, out_dir, bench):
    """Converts the files `sources`, all in one folder, into the empty `out_dir` as one batch
    of `tool`; returns the wall time and the peak memory (vips: the largest of its processes)."""
    folder = sources[0].parent
    names = [source.name for source in sources]
    if tool in ("ours", ONE_CORE):
        result = measure([*ours(tool, fmt, out_dir, bench), *map(str, sources)], bench.parent)
    elif tool == "dwebp":
        result = measure(["xargs", f"-P{CORES}", "-I{}", "dwebp", "-quiet", *(["-bmp"] if fmt == "bmp" else []),
                          "{}", "-o", f"{out_dir}/{{}}.{fmt}"], folder, feed="".join(f"{n}\n" for n in names))
    elif tool == "mogrify":
        result = measure([MOGRIFY, "-format", fmt, *(["-quality", "75"] if fmt == "jpg" else []),
                          "-path", str(out_dir), *names], folder)
    else:
        start = time.perf_counter()
        peak = max(measure(command(tool, fmt, source, out_dir, bench)[0], folder)[1] for source in sources)
        result = time.perf_counter() - start, peak
    written = sum(1 for _ in out_dir.iterdir())
    if written != len(sources):  # a tool that wrote less would look fast
        raise RuntimeError(f"{tool} wrote {written} of {len(sources)} {fmt} files")
    return result


def single_peaks(fmt, wallpapers, bench, out_dir):
    """Ours converting each wallpaper alone, each its own process: its peak memory."""
    peaks = {}
    for source in wallpapers:
        argv, out = command("ours", fmt, source, out_dir, bench)
        peaks[source] = measure(argv, bench.parent)[1]
        out.unlink()
    return peaks


def one_item(fmt, source, bench, out_dir):
    """The driver's own time, in ms, of `source` as a one-item batch and alone (--each)."""
    samples = {"batch": [], "each": []}
    for _ in range(ONE_ITEM_RUNS):
        for mode, samples_of_mode in samples.items():
            argv = [*ours("ours", fmt, out_dir, bench, each=mode == "each"), str(source)]
            out = subprocess.run(argv, cwd=bench.parent, check=True, capture_output=True, text=True).stdout
            pattern = r"^batch_ms=([\d.]+)" if mode == "batch" else r"\tms=([\d.]+)"
            samples_of_mode.append(float(re.search(pattern, out, re.MULTILINE).group(1)))
            for output in out_dir.iterdir():
                output.unlink()
    return {mode: statistics.median(s) for mode, s in samples.items()}


def measure_batches(fmt, sets, runs, bench, out_root):
    """For each set of files: each tool's median wall time and peak memory converting the
    set as one batch. Also ours on each wallpaper alone, for the memory bound, and the
    largest of them as a one-item batch and alone."""
    out_dir = out_root / "batches"
    shutil.rmtree(out_dir, ignore_errors=True)
    out_dir.mkdir(parents=True)
    peaks = single_peaks(fmt, sets["wallpapers"], bench, out_dir)
    largest = max(peaks, key=peaks.get)
    measured = {"largest": largest, "single_peak": peaks[largest],
                "one_item": one_item(fmt, largest, bench, out_dir), "sets": {}}
    tools = batch_tools(fmt)
    for set_name, sources in sets.items():
        for source in sources:  # into the page cache
            source.read_bytes()
        samples = {tool: [] for tool in tools}
        for round_ in range(runs + 1):  # the first round, each tool on one file, warms up
            for tool in tools:
                shutil.rmtree(out_dir)
                out_dir.mkdir()
                sample = run_batch(tool, fmt, sources[:1] if round_ == 0 else sources, out_dir, bench)
                if round_:
                    samples[tool].append(sample)
        measured["sets"][set_name] = {
            "time": {tool: statistics.median(s[0] for s in samples[tool]) for tool in tools},
            "memory": {tool: statistics.median(s[1] for s in samples[tool]) for tool in tools},
        }
        print(f"  {fmt} batch of {set_name}: " + ", ".join(
            f"{tool} {measured['sets'][set_name]['time'][tool] * 1000:.0f} ms" for tool in tools), flush=True)
    shutil.rmtree(out_dir, ignore_errors=True)
    return measured


# The scaling section ---------------------------------------------------------------------------


def cpu_list(count):
    """The first `count` of the cores the process may use, as taskset names them ("0-3")."""
    ranges = []
    for core in sorted(os.sched_getaffinity(0))[:count]:
        if ranges and ranges[-1][1] == core - 1:
            ranges[-1][1] = core
        else:
            ranges.append([core, core])
    return ",".join(str(a) if a == b else f"{a}-{b}" for a, b in ranges)


def scaling_tools(formats, batch):
    """Ours to each format, decoding alone (FLOOR) and, for a batch, xargs dwebp to each format it writes."""
    return [*formats, FLOOR, *(f"dwebp-{fmt}" for fmt in formats if batch and fmt != "jpg")]


def run_on_cores(tool, cores, sources, out_dir, bench, batch):
    """Runs `tool` of scaling_tools over the files `sources`, all in one folder, on the first
    `cores` cores into the empty `out_dir`; ours converts them as one batch, or unless `batch`
    each alone. Returns the wall time and the peak memory."""
    pinned = ["taskset", "-c", cpu_list(cores)]
    if tool == FLOOR:
        return measure([*pinned, str(bench), "--decode-only", *map(str, sources)], bench.parent)
    if tool in FORMAT_NAMES:
        result = measure([*pinned, *ours("ours", tool, out_dir, bench, each=not batch), *map(str, sources)],
                         bench.parent)
    else:
        fmt = tool.removeprefix("dwebp-")
        # Then the outputs' file system synced, as our batch ends with its syncfs.
        script = (f'xargs -P{cores} -I{{}} dwebp -quiet {"-bmp " if fmt == "bmp" else ""}{{}} -o "$0/{{}}.{fmt}" '
                  '&& sync -f "$0"')
        result = measure([*pinned, "sh", "-c", script, str(out_dir)], sources[0].parent,
                         feed="".join(f"{source.name}\n" for source in sources))
    written = sum(1 for _ in out_dir.iterdir())
    if written != len(sources):  # a tool that wrote less would look fast
        raise RuntimeError(f"{tool} wrote {written} of {len(sources)} files on {cores} cores")
    return result


def scale(tools, sources, warm_up, runs, bench, out_dir, batch):
    """For each of SCALING_CORES, each tool's median wall time and peak memory over `sources`,
    after a warm-up of each on all the cores over `warm_up`; the tools take turns, and the
    core counts within each round."""
    samples = {cores: {tool: [] for tool in tools} for cores in SCALING_CORES}
    for round_ in range(runs + 1):
        for cores in SCALING_CORES if round_ else [CORES]:
            for tool in tools:
                shutil.rmtree(out_dir, ignore_errors=True)
                out_dir.mkdir(parents=True)
                sample = run_on_cores(tool, cores, sources if round_ else warm_up, out_dir, bench, batch)
                if round_:
                    samples[cores][tool].append(sample)
    shutil.rmtree(out_dir, ignore_errors=True)
    return {cores: {tool: tuple(statistics.median(column) for column in zip(*by_tool[tool])) for tool in tools}
            for cores, by_tool in samples.items()}


def measure_scaling(formats, sets, files, runs, bench, out_root):
    """Each set of files as one batch, and each of `files` alone, on each of SCALING_CORES."""
    out_dir = out_root / "scaling"
    measured = {"sets": {}, "files": {}}

    def report(what, by_cores):
        print(f"  scaling, {what}: " + "; ".join(
            f"{cores_name(cores)} " + ", ".join(f"{tool} {t * 1000:.0f} ms" for tool, (t, _) in by_tool.items())
            for cores, by_tool in by_cores.items()), flush=True)

    for set_name, sources in sets.items():
        for source in sources:  # into the page cache
            source.read_bytes()
        measured["sets"][set_name] = scale(scaling_tools(formats, True), sources, sources[:1], runs, bench, out_dir,
                                           True)
        report(set_name, measured["sets"][set_name])
    for source in files:
        measured["files"][source.name] = scale(scaling_tools(formats, False), [source], [source], runs, bench,
                                               out_dir, False)
        report(source.name, measured["files"][source.name])
    return measured


# Reporting ---------------------------------------------------------------------------------


def single_file_peers(fmt):
    return [*PEERS[fmt], *REFERENCES[fmt]]


def is_large(row):
    return row["size"] == (4096, 4096)


def median_ratio(rows, tool, names=None):
    return statistics.median(row["time"]["ours"] / row["time"][tool] for row in rows
                             if is_large(row) and (names is None or row["file"].name in names))


def slowest_ratio(rows, tool, names):
    """The largest ours/tool time over the files `names`, and that file's name."""
    return max((row["time"]["ours"] / row["time"][tool], row["file"].name) for row in rows
               if row["file"].name in names)


def name(tool):
    return TOOL_NAMES.get(tool, tool)


def ratio_name(tool):
    return "ours/1 core" if tool == ONE_CORE else f"ours/{name(tool)}"


def package_version(name):
    result = subprocess.run(["dpkg-query", "-W", "-f=${Version}", name], capture_output=True, text=True)
    return result.stdout or "not installed"


def cpu_model():
    return re.search(r"model name\s*:\s*(.*)", Path("/proc/cpuinfo").read_text()).group(1)


def machine_lines(load_before, load_after):
    cpu = cpu_model()
    memory_kib = int(re.search(r"MemTotal:\s*(\d+)", Path("/proc/meminfo").read_text()).group(1))
    commit = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    compiler = subprocess.run(["c++", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
    return [
        f"- CPU: {cpu}, {os.cpu_count()} logical cores, of which the run had {CORES}"
        f" ({cpu_list(CORES)}); memory {memory_kib / MIB:.1f} GiB",
        f"- System: Debian {Path('/etc/debian_version').read_text().strip()}, Linux {platform.release()}",
        f"- Load average (1 min) before and after the run: {load_before:.2f}, {load_after:.2f}"
        " (the machine is shared; ratios within one run are the figure, not absolute times)",
        f"- Our build: commit {commit}, {compiler}, CMake build type RelWithDebInfo as scripts/run builds it",
        "- Versions: " + ", ".join(f"{p} {package_version(p)}" for p in
                                   ["libwebp7", "webp", "libdeflate0", "libjpeg62-turbo", "libvips-tools",
                                    "imagemagick-6.q16", "libpng16-16", "zlib1g"]),
    ]


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return lines


def format_section(fmt, rows):
    peers = single_file_peers(fmt)
    tools = ["ours", *peers]
    writers = [t for t in tools if t != DECODE_ONLY]
    lines = [f"## {FORMAT_NAMES[fmt]}", "", "Wall time in ms (median) and ours as a ratio to each peer's time:", ""]
    lines += table(["file", "w×h", *map(name, tools), *map(ratio_name, peers)], [
        [row["file"].name, "{}×{}".format(*row["size"]), *(f"{row['time'][t] * 1000:.0f}" for t in tools),
         *(f"{row['time']['ours'] / row['time'][p]:.2f}" for p in peers)] for row in rows])
    lines += ["", "Peak memory in MiB, and ours as a multiple of the decoded image (w×h×4):", ""]
    lines += table(["file", *map(name, tools), "ours/(w×h×4)"], [
        [row["file"].name, *(f"{row['memory'][t] / MIB:.1f}" for t in tools),
         f"{row['memory']['ours'] / (4 * row['size'][0] * row['size'][1]):.2f}"] for row in rows])
    lines += ["", "Output size in bytes" + (", ours to dwebp's, and whether the pixels are the same:"
                                           if fmt != "jpg" else ":"), ""]
    one_core = [ratio_name(ONE_CORE)] if ONE_CORE in peers else []
    extra = [*one_core, "ours/dwebp", "same pixels"] if fmt != "jpg" else []
    lines += table(["file", *map(name, writers), *extra], [
        [row["file"].name, *(f"{row['bytes'][t]:,}" for t in writers),
         *([f"{row['bytes']['ours'] / row['bytes'][ONE_CORE]:.4f}"] if one_core else []),
         *([f"{row['bytes']['ours'] / row['bytes']['dwebp']:.3f}", "yes" if row["identical"] else "**no**"]
           if fmt != "jpg" else [])] for row in rows])
    return lines + [""]


def target_rows(results, batches):
    rows = []

    def add(name, value, met):
        rows.append([name, value, "yes" if met else "**no**"])

    large = {fmt: [r for r in rs if is_large(r)] for fmt, rs in results.items()}
    for fmt in results:
        peer, limit = TARGETS[fmt]
        ratio = median_ratio(results[fmt], peer)
        add(f"{FORMAT_NAMES[fmt]} time ≤ {limit} × {peer} (median)", f"{ratio:.2f}", ratio <= limit)
    if "png" in results:
        png_target_rows(results["png"], large["png"], add)
    wallpapers = ", ".join(HARD_WALLPAPERS)
    for fmt, limit in DECODE_ONLY_TARGETS.items():
        if fmt in results:
            ratio, where = slowest_ratio(results[fmt], DECODE_ONLY, HARD_WALLPAPERS)
            add(f"{FORMAT_NAMES[fmt]} time ≤ {limit} × decoding alone (each of {wallpapers})",
                f"slowest {ratio:.2f} ({where})", ratio <= limit)
    if "bmp" in results:
        ratio, where = slowest_ratio(results["bmp"], DWEBP_MT, HARD_WALLPAPERS)
        add(f"BMP faster than dwebp -mt -bmp (each of {wallpapers})", f"slowest {ratio:.2f} ({where})", ratio < 1)
    # libwebp decodes a lossless image through a working copy of its own, as dwebp's
    # figures show too; the bounds are for what comes after the decoder.
    for fmt, images in (("png", 1.5), ("jpg", 1), ("bmp", 1)):
        if fmt in results:
            excess = max((r["memory"]["ours"] - r["input"] - images * 4 * r["size"][0] * r["size"][1]) / MIB
                         for r in large[fmt] if not r["lossless"])
            pixels = "w×h×4" if images == 1 else f"{images} × w×h×4"
            add(f"{FORMAT_NAMES[fmt]} peak memory ≤ input + {pixels} + 16 MiB (lossy files)",
                f"largest {excess:+.1f} MiB beyond input + {pixels}", excess <= 16)
    for fmt, batch in batches.items():
        if fmt in BATCH_TARGETS:
            ratio, limit = batch["ours"] / batch["dwebp"], BATCH_TARGETS[fmt]
            add(f"{SMALL_BATCH} small files to {FORMAT_NAMES[fmt]}: one call ≤ {limit} × {SMALL_BATCH} dwebp "
                "processes", f"{ratio:.2f}", ratio <= limit)
    return rows


def png_target_rows(rows, large, add):
    one_core = median_ratio(rows, ONE_CORE)
    add(f"PNG time on every core ≤ {PNG_ONE_CORE_TARGET} × on one core (median)", f"{one_core:.2f}",
        one_core <= PNG_ONE_CORE_TARGET)
    hard = median_ratio(rows, "dwebp", PNG_HARD_FILES)
    add(f"PNG time ≤ {PNG_HARD_TARGET} × dwebp (median of {', '.join(PNG_HARD_FILES)})", f"{hard:.2f}",
        hard <= PNG_HARD_TARGET)
    hard_mt = median_ratio(rows, DWEBP_MT, PNG_HARD_FILES)
    add(f"PNG time ≤ {PNG_HARD_MT_TARGET} × dwebp -mt (median of {', '.join(PNG_HARD_FILES)})", f"{hard_mt:.2f}",
        hard_mt <= PNG_HARD_MT_TARGET)
    slowest = max(large, key=lambda r: r["time"]["ours"] / r["time"]["vips"])
    vips = slowest["time"]["ours"] / slowest["time"]["vips"]
    add("PNG faster than vips (every 4096×4096 file)", f"slowest {vips:.2f} ({slowest['file'].name})", vips < 1)
    worst = max(r["bytes"]["ours"] / r["bytes"]["dwebp"] for r in rows)
    add("PNG size ≤ 1.02 × dwebp (every file)", f"largest {worst:.3f}", worst <= 1.02)
    same = sum(r["same_bytes"] for r in rows)
    add("PNG bytes the same on every core as on one core (every file)", f"{same} of {len(rows)}", same == len(rows))
    same = sum(r["identical"] for r in rows)
    add("PNG pixels the same as dwebp's (every file)", f"{same} of {len(rows)}", same == len(rows))


def describe_set(sources, what):
    sizes = {}
    for source in sources:
        size = "{}×{}".format(*describe(source)[:2])
        sizes[size] = sizes.get(size, 0) + 1
    return f"{len(sources)} {what} (" + ", ".join(f"{n} at {size}" for size, n in sizes.items()) + ")"


def batch_ratio(measured, tool):
    return measured["time"]["ours"] / measured["time"][tool]


def memory_bound(batch):
    return CORES * batch["single_peak"] + 16 * MIB


def batch_target_rows(batches):
    rows = []

    def add(name, value, met):
        rows.append([name, value, "yes" if met else "**no**"])

    def every(fmts, tool):
        """ours/tool for each batch of the formats `fmts`, as (ratio, "FORMAT set")."""
        return [(batch_ratio(m, tool), f"{FORMAT_NAMES[fmt]} {set_name}")
                for fmt in fmts if fmt in batches and tool in batch_tools(fmt)
                for set_name, m in batches[fmt]["sets"].items()]

    for fmt, limit in BATCH_ONE_WORKER_TARGETS.items():
        if fmt in batches:
            ratios = every([fmt], ONE_CORE)
            add(f"{FORMAT_NAMES[fmt]}: every batch ≤ {limit} × on one worker",
                ", ".join(f"{where.split()[1]} {r:.2f}" for r, where in ratios), all(r <= limit for r, _ in ratios))
    for tool in ("vips", "mogrify"):
        ratio, where = max(every(batches, tool))
        add(f"faster than {BATCH_TOOL_NAMES[tool]} (every batch)", f"slowest {ratio:.2f} ({where})", ratio < 1)
    for fmt, strictly in (("png", True), ("bmp", False)):
        if fmt in batches:
            ratio, where = max(every([fmt], "dwebp"))
            add(f"{FORMAT_NAMES[fmt]}: {'faster than' if strictly else 'no slower than'} "
                f"{BATCH_TOOL_NAMES['dwebp']} (every batch)", f"slowest {ratio:.2f} ({where})",
                ratio < 1 if strictly else ratio <= 1)
    excess = [(max(m["memory"]["ours"] for m in batch["sets"].values()) - memory_bound(batch), fmt)
              for fmt, batch in batches.items()]
    add(f"peak memory ≤ {CORES} cores × the largest wallpaper's peak alone + 16 MiB (every batch)",
        ", ".join(f"{FORMAT_NAMES[fmt]} {e / MIB:+.1f} MiB" for e, fmt in excess) + " against the bound",
        all(e <= 0 for e, _ in excess))
    ratios = [(b["one_item"]["batch"] / b["one_item"]["each"], fmt) for fmt, b in batches.items()]
    add(f"a one-item batch no slower than ConvertWebPFile alone (within {(ONE_ITEM_TOLERANCE - 1) * 100:.0f} %; "
        f"the largest wallpaper, median of {ONE_ITEM_RUNS})", ", ".join(f"{FORMAT_NAMES[fmt]} {r:.3f}"
                                                                for r, fmt in ratios),
        all(r <= ONE_ITEM_TOLERANCE for r, _ in ratios))
    return rows


def batch_section(batches, descriptions, runs, load_before, load_after):
    commit = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    first = min(os.sched_getaffinity(0))
    lines = [
        BATCH_SECTION,
        "",
        f"Written by `bench/compare` on {datetime.date.today()} (commit {commit}, {CORES} cores, load average "
        f"(1 min) {load_before:.2f} before and {load_after:.2f} after), {runs} timed round{'' if runs == 1 else 's'} "
        "after a warm-up of each tool on one file of each set; `bench/compare --batch-only` rewrites this "
        "section alone.",
        "",
        "Each set is converted as one batch: ours `webpconv-bench --format png|jpg|bmp --out-dir OUT FILE...` "
        f"(the pipeline on every core) and the same under `taskset -c {first}` (one worker); "
        f"`xargs -P{CORES} -I{{}} dwebp [-bmp] {{}} -o OUT/{{}}.png|bmp` (dwebp writes no JPEG); "
        "`vips copy FILE OUT.png|OUT.jpg[Q=75]|OUT.bmp` for each file in turn; "
        "`mogrify -format png|jpg|bmp [-quality 75] -path OUT FILE...`, one process. "
        "Peak memory is GNU time's maximum resident set size: of the one process for ours and mogrify; "
        f"for xargs, of the whole, which GNU time reports as the largest peak of any one process (xargs or one "
        f"dwebp), not the {CORES} dwebp processes together; for vips the largest peak of its processes.",
        "",
        "### Targets",
        "",
        *table(["target", "measured", "met"], batch_target_rows(batches)),
        "",
    ]
    tools = BATCH_TOOLS
    peers = tools[1:]
    for set_name, description in descriptions.items():
        lines += [f"### {description}", "", "Wall time in ms (median), and ours as a ratio to each:", ""]
        lines += table(["format", *(BATCH_TOOL_NAMES[t] for t in tools),
                        *("ours/1 worker" if p == ONE_CORE else f"ours/{p}" for p in peers)], [
            [FORMAT_NAMES[fmt], *(f"{b['sets'][set_name]['time'][t] * 1000:.0f}" if t in batch_tools(fmt)
                                  else "dwebp writes no JPEG" for t in tools),
             *(f"{batch_ratio(b['sets'][set_name], p):.2f}" if p in batch_tools(fmt) else "–" for p in peers)]
            for fmt, b in batches.items()])
        lines += ["", f"Peak memory in MiB, and the bound ({CORES} × ours on the largest wallpaper alone "
                      "+ 16 MiB):", ""]
        lines += table(["format", *(BATCH_TOOL_NAMES[t] for t in tools), "bound"], [
            [FORMAT_NAMES[fmt], *(f"{b['sets'][set_name]['memory'][t] / MIB:.1f}" if t in batch_tools(fmt)
                                  else "–" for t in tools), f"{memory_bound(b) / MIB:.1f}"]
            for fmt, b in batches.items()])
        lines += [""]
    lines += ["### One file", "",
              "Ours on the wallpaper with the largest peak alone (`--each`, its own process), and that file "
              f"as a one-item batch against `--each`: the driver's own times (`batch_ms=`, `ms=`), median of "
              f"{ONE_ITEM_RUNS}, taking turns. The batch's time includes the one syncfs with which a batch ends.",
              ""]
    lines += table(["format", "file", "peak alone, MiB", "one-item batch, ms", "alone, ms", "batch/alone"], [
        [FORMAT_NAMES[fmt], b["largest"].name, f"{b['single_peak'] / MIB:.1f}", f"{b['one_item']['batch']:.1f}",
         f"{b['one_item']['each']:.1f}", f"{b['one_item']['batch'] / b['one_item']['each']:.3f}"]
        for fmt, b in batches.items()])
    return lines + [""]


def write_batch_section(lines):
    """Puts the batch section into RESULTS.md in place of the one there, or before the scaling
    section or the notes; the rest of the file stays as it is."""
    text = RESULTS.read_text() if RESULTS.exists() else ""
    section = "\n".join(lines) + "\n"
    start = text.find(f"\n{BATCH_SECTION}\n")
    if start >= 0:
        end = text.find("\n## ", start + 1)
        text = text[:start + 1] + section + (text[end + 1:] if end >= 0 else "")
    elif later := [i for heading in (f"{SCALING_SECTION}\n", "## Notes")
                   if (i := text.find(f"\n{heading}")) >= 0]:
        text = text[:min(later) + 1] + section + text[min(later) + 1:]
    else:
        text += ("\n" if text else "") + section
    RESULTS.write_text(text)


def cores_name(cores):
    return f"all {cores} cores" if cores == CORES else f"{cores} core{'' if cores == 1 else 's'}"


def scaling_table(by_cores, formats, batch):
    """Rows of core counts: ours to each format, the floor, ours/floor and, for a batch, xargs
    dwebp and ours/dwebp."""
    writers = [fmt for fmt in formats if batch and fmt != "jpg"]
    header = ["cores", *(f"ours {FORMAT_NAMES[fmt]}" for fmt in formats), "floor",
              *(f"{FORMAT_NAMES[fmt]}/floor" for fmt in formats),
              *(f"xargs dwebp {FORMAT_NAMES[fmt]}" for fmt in writers),
              *(f"{FORMAT_NAMES[fmt]}/dwebp" for fmt in writers)]
    rows = []
    for cores, by_tool in by_cores.items():
        t = {tool: sample[0] for tool, sample in by_tool.items()}
        rows.append([f"{cores} (all)" if cores == CORES else cores, *(f"{t[fmt] * 1000:.0f}" for fmt in formats),
                     f"{t[FLOOR] * 1000:.0f}", *(f"{t[fmt] / t[FLOOR]:.2f}" for fmt in formats),
                     *(f"{t['dwebp-' + fmt] * 1000:.0f}" for fmt in writers),
                     *(f"{t[fmt] / t['dwebp-' + fmt]:.2f}" for fmt in writers)])
    return table(header, rows)


def scaling_memory(files):
    """For each file and each of SCALING_MEMORY_CORES: its peak to PNG, decoding alone's, and
    the first less the second."""
    return {name: {cores: (by_cores[cores]["png"][1], by_cores[cores][FLOOR][1], by_cores[cores]["png"][1] -
                           by_cores[cores][FLOOR][1]) for cores in SCALING_MEMORY_CORES}
            for name, by_cores in files.items()}


def kept_bend_note():
    """The scaling section's hand-written end, from its line on where the curve bends, or a
    placeholder for it."""
    text = RESULTS.read_text() if RESULTS.exists() else ""
    start = text.find(f"\n{SCALING_SECTION}\n")
    end = text.find("\n## ", start + 1) if start >= 0 else -1
    section = text[start:end] if end >= 0 else text[start:] if start >= 0 else ""
    note = section.find(f"\n{BEND_NOTE}")
    if note < 0:
        return [f"{BEND_NOTE} to be written from the figures of a quiet run."]
    return section[note + 1:].rstrip("\n").split("\n")


def scaling_section(scaling, formats, descriptions, runs, load_before, load_after):
    commit = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    cpuinfo = Path("/proc/cpuinfo").read_text()
    threads = int(re.search(r"siblings\s*:\s*(\d+)", cpuinfo).group(1)) // int(
        re.search(r"cpu cores\s*:\s*(\d+)", cpuinfo).group(1))
    lists = ", ".join(f"`-c {cpu_list(cores)}`" for cores in SCALING_CORES)
    counts = " and ".join([", ".join(map(str, SCALING_CORES[:-1])), f"all {CORES}"][not SCALING_CORES[:-1]:])
    lines = [
        SCALING_SECTION,
        "",
        f"Written by `bench/compare` on {datetime.date.today()} (commit {commit}; {cpu_model()}, {CORES} cores, "
        f"{threads} thread{'' if threads == 1 else 's'} a physical core; load average (1 min) {load_before:.2f} "
        f"before and {load_after:.2f} after), {runs} timed round{'' if runs == 1 else 's'} after a warm-up of each "
        "tool on all the cores (over one file of each set, and over each single file); `bench/compare "
        f"--scaling-only` rewrites this section alone, and keeps its end from \"{BEND_NOTE}\" on.",
        "",
        f"Every command runs under `taskset -c LIST`, LIST the first {counts} of the cores the process may use: "
        f"{lists}. In each round the core counts take turns, and the tools within each. Wall time around the "
        "process, in ms (median); the ratios are ours over the floor and over dwebp. Batches: ours `webpconv-bench "
        "--format "
        "png|jpg|bmp --out-dir OUT FILE...` (the window's pipeline, one worker a core); the floor, decoding alone, "
        "`webpconv-bench --decode-only FILE...`: one process that reads each file and decodes it with "
        "WebPDecodeBGRA on one thread, one thread a core, each taking the next file, the pixels freed and nothing "
        "written; one process for the set, as ours is, since a process a file would add its start, a few ms, "
        "to each tile, which decodes in about 1 ms; dwebp `sh -c 'xargs -PN -I{} dwebp [-bmp] {} -o "
        "OUT/{}.png|bmp && sync -f OUT'`, N the cores, the sync writing the outputs out as our batch's syncfs "
        "does (dwebp writes no JPEG). Single files: ours `webpconv-bench --each --format png|jpg|bmp FILE`, the "
        "floor `webpconv-bench --decode-only FILE`, on one thread on any number of cores (ours decodes a lossy "
        "file on libwebp's two threads where there is a second core). Peak memory is GNU time's maximum resident "
        "set size of the one process.",
        "",
    ]
    if "png" in formats:
        memory = scaling_memory(scaling["files"])
        worst = max((d, name, cores) for name, by_cores in memory.items() for cores, (_, _, d) in by_cores.items())
        on = " and on all" if len(SCALING_MEMORY_CORES) > 1 else ""
        lines += ["### Targets", ""]
        lines += table(["target", "measured", "met"], [
            [f"PNG peak within decoding alone + {SCALING_MEMORY_MARGIN // MIB} MiB, on "
             f"{cores_name(SCALING_MEMORY_CORES[0]).removeprefix('all ')}{on} ({', '.join(memory)})",
             f"largest {worst[0] / MIB:+.1f} MiB ({worst[1]}, {cores_name(worst[2])})",
             "yes" if worst[0] <= SCALING_MEMORY_MARGIN else "**no**"]])
        lines += [""]
    for set_name, by_cores in scaling["sets"].items():
        lines += [f"### {descriptions[set_name]}, as one batch", ""]
        lines += scaling_table(by_cores, formats, batch=True)
        lines += [""]
    for name, by_cores in scaling["files"].items():
        lines += [f"### {name} alone", ""]
        lines += scaling_table(by_cores, formats, batch=False)
        lines += [""]
    if "png" in formats:
        lines += ["### Peak memory of one file to PNG", "",
                  "In MiB, ours to PNG (`--each`) and decoding alone (`--decode-only`) on as many cores, and the "
                  "difference, PNG peak − decoding-alone peak:", ""]
        lines += table(["file", *(f"{what}, {cores_name(cores)}" for cores in SCALING_MEMORY_CORES
                                  for what in ("PNG", "decoding alone", "difference"))], [
            [name, *(cell for png, floor, difference in by_cores.values()
                     for cell in (f"{png / MIB:.1f}", f"{floor / MIB:.1f}", f"{difference / MIB:+.1f}"))]
            for name, by_cores in memory.items()])
        lines += [""]
    return lines + kept_bend_note() + [""]


def write_scaling_section(lines):
    """Puts the scaling section into RESULTS.md in place of the one there, or before the notes;
    the rest of the file stays as it is."""
    text = RESULTS.read_text() if RESULTS.exists() else ""
    section = "\n".join(lines) + "\n"
    start = text.find(f"\n{SCALING_SECTION}\n")
    if start >= 0:
        end = text.find("\n## ", start + 1)
        text = text[:start + 1] + section + (text[end + 1:] if end >= 0 else "")
    elif (notes := text.find("\n## Notes")) >= 0:
        text = text[:notes + 1] + section + text[notes + 1:]
    else:
        text += ("\n" if text else "") + section
    RESULTS.write_text(text)


def write_chart(results):
    fig, ax = plt.subplots(figsize=(8, 4.5))
    peers = [ONE_CORE, "dwebp", "vips", "convert"]
    width = 0.2
    formats = list(results)

    def x_of(j, peer):
        return j + (peers.index(peer) - 1.5) * width

    for peer in peers:
        xs, ys = [], []
        for j, fmt in enumerate(formats):
            if peer in PEERS[fmt]:
                xs.append(x_of(j, peer))
                ys.append(median_ratio(results[fmt], peer))
        bars = ax.bar(xs, ys, width, label="ours: every core / 1 core" if peer == ONE_CORE else f"ours / {peer}")
        ax.bar_label(bars, fmt="%.2f", fontsize=8)
    limits = [(fmt, *TARGETS[fmt]) for fmt in formats]
    if "png" in results:
        limits.append(("png", ONE_CORE, PNG_ONE_CORE_TARGET))
    for i, (fmt, peer, limit) in enumerate(limits):
        x = x_of(formats.index(fmt), peer)
        ax.plot([x - width / 2, x + width / 2], [limit, limit], color="red", linestyle="--", linewidth=1.2,
                label="target" if i == 0 else None)
    ax.axhline(1.0, color="black", linewidth=0.8)
    ax.set_xticks(range(len(formats)), [FORMAT_NAMES[f] for f in formats])
    ax.set_ylabel("time ratio (lower is faster)")
    ax.set_title("Our conversion time as a ratio to each peer's\n(median over the 4096×4096 files)")
    ax.set_ylim(0, max(1.3, ax.get_ylim()[1] * 1.15))
    ax.legend(loc="upper center", ncol=5, fontsize=8)
    fig.tight_layout()
    fig.savefig(CHART, dpi=100)


def kept_notes():
    """The hand-written part of RESULTS.md, from its "## Notes" heading on."""
    if not RESULTS.exists():
        return ["## Notes", ""]
    text = RESULTS.read_text()
    start = text.find("\n## Notes")
    return text[start + 1:].rstrip("\n").split("\n") + [""] if start >= 0 else ["## Notes", ""]


def per_file_lines(results, batches, runs, load_before, load_after, single_only=False):
    """RESULTS.md down to the batch section: the per-file tables and then, when `batches`
    has them, the small files'."""
    written = f"Written by `bench/compare` on {datetime.date.today()}"
    rewritten = "The tables and the chart are rewritten by every run"
    if single_only:
        written = (f"Written by `bench/compare --single-only` on {datetime.date.today()}, over "
                   f"{', '.join(PNG_HARD_FILES)} alone")
        rewritten = (f"Everything above the {SMALL_BATCH} small files, the medians and the chart included, is of "
                     "these files alone; the sections from there on are of an earlier full run")
    peers = [ONE_CORE, "dwebp", DWEBP_MT, "vips", "convert", DECODE_ONLY]
    lines = [
        "# Benchmark: ours against dwebp, vips and ImageMagick",
        "",
        f"{written}, {runs} timed run{'' if runs == 1 else 's'} of each conversion after a warm-up, each conversion "
        f"its own process. {rewritten}; the notes at the end are kept.",
        "",
        "Commands: ours `webpconv-bench --each --format png|jpg|bmp FILE`, and on 1 core (PNG) "
        "`taskset -c 0 webpconv-bench --each …`, where the PNG encoder runs one worker; "
        "`dwebp FILE -o OUT` (PNG) and `dwebp -bmp`, and the same with `-mt`; "
        "`vips copy FILE OUT.png|OUT.jpg[Q=75]|OUT.bmp`; ImageMagick `convert FILE [-quality 75] OUT`; "
        "decoding alone `webpconv-bench --decode-only FILE` (the file read, WebPDecodeBGRA on one thread, "
        "the pixels freed, nothing written).",
        "",
        "## Machine",
        "",
        *machine_lines(load_before, load_after),
        "",
        "## Targets",
        "",
        *table(["target", "measured", "met"], target_rows(results, batches)),
        "",
        "Median of ours/peer time over the 4096×4096 files:",
        "",
        *table(["format", *map(ratio_name, peers)], [
            [FORMAT_NAMES[fmt], *(f"{median_ratio(rows, p):.2f}" if p in single_file_peers(fmt) else "–"
                                  for p in peers)]
            for fmt, rows in results.items()]),
        "",
        f"![time ratios]({CHART.name})",
        "",
    ]
    for fmt, rows in results.items():
        lines += format_section(fmt, rows)
    if batches:
        lines += [f"## {SMALL_BATCH} small files", "",
                  f"{SMALL_BATCH} lossy 256×256 tiles: wall time in ms of one `webpconv-bench --each` call over "
                  "all of them (each file alone, in turn), and of one process a file for each peer:", ""]
        lines += table(["format", "ours", name(ONE_CORE), "dwebp", "vips", "convert"], [
            [FORMAT_NAMES[fmt], *(f"{batch[t] * 1000:.0f}" if t in batch else "–"
                                  for t in ["ours", ONE_CORE, "dwebp", "vips", "convert"])]
            for fmt, batch in batches.items()])
        lines += [""]
    return lines


def write_results(results, batches, batch_lines, scaling_lines, runs, load_before, load_after):
    lines = per_file_lines(results, batches, runs, load_before, load_after)
    RESULTS.write_text("\n".join(lines + batch_lines + scaling_lines + kept_notes()))


def write_per_file_part(lines):
    """Puts `lines` in place of the per-file part at the top of RESULTS.md, which ends where
    the small files, the batch section, the scaling section or the notes begin; those stay as
    they are."""
    text = RESULTS.read_text() if RESULTS.exists() else ""
    ends = [i for heading in (f"## {SMALL_BATCH} small files\n", f"{BATCH_SECTION}\n", f"{SCALING_SECTION}\n",
                              "## Notes")
            if (i := text.find(f"\n{heading}")) >= 0]
    RESULTS.write_text("\n".join(lines) + "\n" + (text[min(ends) + 1:] if ends else ""))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", type=Path, required=True, help="the webpconv-bench executable")
    parser.add_argument("--runs", type=int, default=3, help="timed runs of each conversion (default 3)")
    parser.add_argument("--formats", default="png,jpg,bmp", help="comma-separated, of png, jpg, bmp")
    only = parser.add_mutually_exclusive_group()
    only.add_argument("--batch-only", action="store_true",
                      help="measure only the batch section and replace only it in RESULTS.md")
    only.add_argument("--single-only", action="store_true",
                      help="measure only the per-file tables, of the PNG_HARD_FILES, and replace only them in "
                           "RESULTS.md")
    only.add_argument("--scaling-only", action="store_true",
                      help="measure only the scaling section (1, 2, 4, 8 and all cores) and replace only it in "
                           "RESULTS.md")
    args = parser.parse_args()
    bench = args.bench.resolve()
    formats = [f for f in args.formats.split(",") if f in PEERS]

    load_before = os.getloadavg()[0]
    print(f"corpus in {WORK / 'corpus'}", flush=True)
    files, tiles = make_corpus()
    hard_files = [f for f in files if f.name in PNG_HARD_FILES]
    if args.single_only:
        files = hard_files
    sets = {"wallpapers": sorted(WALLPAPERS.glob("*.webp")), "tiles": tiles}
    # The scaling section's wallpapers: the large ones, as the tiles are its small files.
    scaling_sets = {"wallpapers": [f for f in sets["wallpapers"] if describe(f)[:2] == (4096, 4096)], "tiles": tiles}
    out_root = WORK / "out"
    shutil.rmtree(out_root, ignore_errors=True)
    results, small, batches = {}, {}, {}
    measures_all = not (args.batch_only or args.single_only or args.scaling_only)
    for fmt in formats:
        if measures_all or args.single_only:
            results[fmt] = measure_format(fmt, files, args.runs, bench, out_root)
        if measures_all:
            small[fmt] = measure_batch(fmt, tiles[:SMALL_BATCH], args.runs, bench, out_root)
            print(f"  {fmt} {SMALL_BATCH} small files: " +
                  ", ".join(f"{t} {s * 1000:.0f} ms" for t, s in small[fmt].items()), flush=True)
        if measures_all or args.batch_only:
            batches[fmt] = measure_batches(fmt, sets, args.runs, bench, out_root)
    if measures_all or args.scaling_only:
        scaling = measure_scaling(formats, scaling_sets, hard_files, args.runs, bench, out_root)
    shutil.rmtree(out_root, ignore_errors=True)
    load_after = os.getloadavg()[0]
    if args.single_only:
        write_per_file_part(per_file_lines(results, small, args.runs, load_before, load_after, single_only=True))
        write_chart(results)
        print(f"wrote the per-file part of {RESULTS}, and {CHART}")
        return
    descriptions = {"wallpapers": describe_set(sets["wallpapers"], "gnome wallpapers"),
                    "tiles": describe_set(tiles, "tiles cut from licorice-l.webp, encoded lossy by cwebp")}
    if not args.batch_only:
        scaling_lines = scaling_section(scaling, formats, {
            **descriptions, "wallpapers": describe_set(scaling_sets["wallpapers"], "gnome wallpapers")},
            args.runs, load_before, load_after)
    if args.scaling_only:
        write_scaling_section(scaling_lines)
        print(f"wrote the scaling section of {RESULTS}")
        return
    batch_lines = batch_section(batches, descriptions, args.runs, load_before, load_after)
    if args.batch_only:
        write_batch_section(batch_lines)
        print(f"wrote the batch section of {RESULTS}")
        return
    write_results(results, small, batch_lines, scaling_lines, args.runs, load_before, load_after)
    write_chart(results)
    print(f"wrote {RESULTS} and {CHART}")


if __name__ == "__main__":
    sys.exit(main())
