"""Measures webpconv-bench against dwebp, vips and ImageMagick's convert and writes
bench/RESULTS.md and bench/time_ratios.png. Started by bench/compare, which installs the
tools and builds webpconv-bench first.

Every conversion is its own process, run once to warm up and then --runs times, the tools
taking turns so that a change in the machine's load hits them alike. Wall time is taken
around the process, peak memory from /usr/bin/time -v; figures are medians.
"""
import argparse
import datetime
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
SMALL_BATCH = 200
# Ours held to one core: the PNG encoder runs one worker for each core the process may
# use, so this is its one-worker figure. The other formats use one core either way.
ONE_CORE = "ours-1"
PEERS = {"png": [ONE_CORE, "dwebp", "vips", "convert"], "jpg": ["vips", "convert"],
         "bmp": ["dwebp", "vips", "convert"]}
TOOL_NAMES = {ONE_CORE: "ours, 1 core"}
FORMAT_NAMES = {"png": "PNG", "jpg": "JPEG", "bmp": "BMP"}
# The peer each format's time is held against, and the largest ratio allowed.
TARGETS = {"png": ("dwebp", 0.5), "jpg": ("vips", 0.8), "bmp": ("dwebp", 1.0)}
# The PNG encoder's targets on every core: against its own time on one core, and against
# dwebp on the files where it had most to gain.
PNG_ONE_CORE_TARGET = 0.70
PNG_HARD_FILES = ["pixels-l.webp", "adwaita-l.webp", "symbolic-l.webp", "lossless-alpha.webp"]
PNG_HARD_TARGET = 0.40
BATCH_TARGETS = {"png": 0.5, "bmp": 1.0}
MIB = 1 << 20


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kwargs)


# The corpus ------------------------------------------------------------------------------


def make_corpus():
    """Returns the files of the per-file tables and the small files of the batch."""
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
    batch = [batch_dir / f"tile-{i:03}.webp" for i in range(SMALL_BATCH)]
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


def ours(tool, fmt, out_dir, bench):
    """The start of our command line, before the input files."""
    one_core = ["taskset", "-c", str(min(os.sched_getaffinity(0)))] if tool == ONE_CORE else []
    return [*one_core, str(bench), "--format", fmt, "--out-dir", str(out_dir)]


def command(tool, fmt, source, out_dir, bench):
    """The argument list that converts `source` into `out_dir`, and the output's path."""
    out = out_dir / f"{source.name}.{fmt}"
    if tool in ("ours", ONE_CORE):
        return [*ours(tool, fmt, out_dir, bench), str(source)], out
    if tool == "dwebp":
        return ["dwebp", "-quiet", *(["-bmp"] if fmt == "bmp" else []), str(source), "-o", str(out)], out
    if tool == "vips":
        return ["vips", "copy", str(source), str(out) + ("[Q=75]" if fmt == "jpg" else "")], out
    return [CONVERT, str(source), *(["-quality", "75"] if fmt == "jpg" else []), str(out)], out


def measure(argv, cwd):
    """Runs one process; returns its wall time in seconds and its peak memory in bytes."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        start = time.perf_counter()
        run(["/usr/bin/time", "-v", "-o", report.name, *argv], cwd=cwd)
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
    tools = ["ours", *PEERS[fmt]]
    rows = []
    for source in files:
        width, height, lossless = describe(source)
        row = {"file": source, "size": (width, height), "lossless": lossless, "input": source.stat().st_size,
               "time": {}, "memory": {}, "bytes": {}}
        samples = {tool: [] for tool in tools}
        outputs = {}
        for tool in tools:  # the warm-up, which also leaves the outputs to be compared
            out_dir = out_root / tool
            out_dir.mkdir(parents=True, exist_ok=True)
            argv, outputs[tool] = command(tool, fmt, source, out_dir, bench)
            measure(argv, bench.parent)
            row["bytes"][tool] = outputs[tool].stat().st_size
        if fmt != "jpg":
            row["identical"] = identical(outputs["ours"], outputs["dwebp"])
        for tool in tools:
            outputs[tool].unlink()
        for _ in range(runs):
            for tool in tools:
                argv, out = command(tool, fmt, source, out_root / tool, bench)
                samples[tool].append(measure(argv, bench.parent))
                out.unlink()
        for tool in tools:
            row["time"][tool] = statistics.median(s[0] for s in samples[tool])
            row["memory"][tool] = statistics.median(s[1] for s in samples[tool])
        rows.append(row)
        print(f"  {fmt} {source.name}: " + ", ".join(f"{t} {row['time'][t] * 1000:.0f} ms" for t in tools),
              flush=True)
    return rows


def measure_batch(fmt, batch, runs, bench, out_root):
    """Wall time of one call of ours over the whole batch, and of one process a file for each peer."""
    timings = {}
    out_dir = out_root / "batch"
    for _ in range(runs + 1):  # the first round warms up
        for tool in ["ours", *PEERS[fmt]]:
            shutil.rmtree(out_dir, ignore_errors=True)
            out_dir.mkdir(parents=True)
            start = time.perf_counter()
            if tool in ("ours", ONE_CORE):
                run([*ours(tool, fmt, out_dir, bench), *map(str, batch)], cwd=bench.parent)
            else:
                for source in batch:
                    run(command(tool, fmt, source, out_dir, bench)[0])
            timings.setdefault(tool, []).append(time.perf_counter() - start)
    shutil.rmtree(out_dir, ignore_errors=True)
    return {tool: statistics.median(samples[1:]) for tool, samples in timings.items()}


# Reporting ---------------------------------------------------------------------------------


def is_large(row):
    return row["size"] == (4096, 4096)


def median_ratio(rows, tool, names=None):
    return statistics.median(row["time"]["ours"] / row["time"][tool] for row in rows
                             if is_large(row) and (names is None or row["file"].name in names))


def name(tool):
    return TOOL_NAMES.get(tool, tool)


def ratio_name(tool):
    return "ours/1 core" if tool == ONE_CORE else f"ours/{tool}"


def package_version(name):
    result = subprocess.run(["dpkg-query", "-W", "-f=${Version}", name], capture_output=True, text=True)
    return result.stdout or "not installed"


def machine_lines(load_before, load_after):
    cpu = re.search(r"model name\s*:\s*(.*)", Path("/proc/cpuinfo").read_text()).group(1)
    memory_kib = int(re.search(r"MemTotal:\s*(\d+)", Path("/proc/meminfo").read_text()).group(1))
    commit = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    compiler = subprocess.run(["c++", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
    return [
        f"- CPU: {cpu}, {os.cpu_count()} logical cores; memory {memory_kib / MIB:.1f} GiB",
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
    tools = ["ours", *PEERS[fmt]]
    peers = PEERS[fmt]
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
    lines += table(["file", *map(name, tools), *extra], [
        [row["file"].name, *(f"{row['bytes'][t]:,}" for t in tools),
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
    slowest = max(large, key=lambda r: r["time"]["ours"] / r["time"]["vips"])
    vips = slowest["time"]["ours"] / slowest["time"]["vips"]
    add("PNG faster than vips (every 4096×4096 file)", f"slowest {vips:.2f} ({slowest['file'].name})", vips < 1)
    worst = max(r["bytes"]["ours"] / r["bytes"]["dwebp"] for r in rows)
    add("PNG size ≤ 1.02 × dwebp (every file)", f"largest {worst:.3f}", worst <= 1.02)
    worst = max(r["bytes"]["ours"] / r["bytes"][ONE_CORE] for r in rows)
    add("PNG size ≤ 1.005 × on one core (every file)", f"largest {worst:.4f}", worst <= 1.005)
    same = sum(r["identical"] for r in rows)
    add("PNG pixels the same as dwebp's (every file)", f"{same} of {len(rows)}", same == len(rows))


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


def write_results(results, batches, runs, load_before, load_after):
    lines = [
        "# Benchmark: ours against dwebp, vips and ImageMagick",
        "",
        f"Written by `bench/compare` on {datetime.date.today()}, {runs} timed run{'' if runs == 1 else 's'} of each conversion after a "
        "warm-up, each conversion its own process. The tables and the chart are rewritten by every run; "
        "the notes at the end are kept.",
        "",
        "Commands: ours `webpconv-bench --format png|jpg|bmp FILE`, and on 1 core (PNG) "
        "`taskset -c 0 webpconv-bench …`, where the PNG encoder runs one worker; `dwebp FILE -o OUT` (PNG) and "
        "`dwebp -bmp`; `vips copy FILE OUT.png|OUT.jpg[Q=75]|OUT.bmp`; ImageMagick "
        "`convert FILE [-quality 75] OUT`.",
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
        *table(["format", *map(ratio_name, [ONE_CORE, "dwebp", "vips", "convert"])], [
            [FORMAT_NAMES[fmt], *(f"{median_ratio(rows, p):.2f}" if p in PEERS[fmt] else "–"
                                  for p in [ONE_CORE, "dwebp", "vips", "convert"])]
            for fmt, rows in results.items()]),
        "",
        f"![time ratios]({CHART.name})",
        "",
    ]
    for fmt, rows in results.items():
        lines += format_section(fmt, rows)
    if batches:
        lines += [f"## {SMALL_BATCH} small files", "",
                  f"{SMALL_BATCH} lossy 256×256 tiles: wall time in ms of one `webpconv-bench` call over all "
                  "of them, and of one process a file for each peer:", ""]
        lines += table(["format", "ours", name(ONE_CORE), "dwebp", "vips", "convert"], [
            [FORMAT_NAMES[fmt], *(f"{batch[t] * 1000:.0f}" if t in batch else "–"
                                  for t in ["ours", ONE_CORE, "dwebp", "vips", "convert"])]
            for fmt, batch in batches.items()])
        lines += [""]
    RESULTS.write_text("\n".join(lines + kept_notes()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", type=Path, required=True, help="the webpconv-bench executable")
    parser.add_argument("--runs", type=int, default=3, help="timed runs of each conversion (default 3)")
    parser.add_argument("--formats", default="png,jpg,bmp", help="comma-separated, of png, jpg, bmp")
    args = parser.parse_args()
    bench = args.bench.resolve()
    formats = [f for f in args.formats.split(",") if f in PEERS]

    load_before = os.getloadavg()[0]
    print(f"corpus in {WORK / 'corpus'}", flush=True)
    files, batch = make_corpus()
    out_root = WORK / "out"
    shutil.rmtree(out_root, ignore_errors=True)
    results, batches = {}, {}
    for fmt in formats:
        results[fmt] = measure_format(fmt, files, args.runs, bench, out_root)
        batches[fmt] = measure_batch(fmt, batch, args.runs, bench, out_root)
        print(f"  {fmt} batch: " + ", ".join(f"{t} {s * 1000:.0f} ms" for t, s in batches[fmt].items()), flush=True)
    shutil.rmtree(out_root, ignore_errors=True)
    write_results(results, batches, args.runs, load_before, os.getloadavg()[0])
    write_chart(results)
    print(f"wrote {RESULTS} and {CHART}")


if __name__ == "__main__":
    sys.exit(main())
