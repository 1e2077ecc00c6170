"""The Markdown tables of scripts/bench_tables.sh from its raw results.

Usage: bench_tables.py FOLDER [--readme README.md]
Prints the tables (parts not measured are left out); with --readme it also
puts them into that file between the lines "<!-- bench-tables begin -->" and
"<!-- bench-tables end -->".
"""
import json
import os
import re
import statistics
import sys

LAYOUTS = ["BGRX32", "BGR24", "YUYV", "UYVY", "YV12", "I420"]
EXTENDED_LAYOUTS = ["BGRX", "RGBX", "BGRA", "RGBA", "BGR24", "RGB24", "YUYV", "UYVY",
                    "NV12", "NV21", "I420", "YV12", "I422", "I444", "GRAY"]
SAMPLINGS = ["4:2:0", "4:2:2", "4:4:4", "grey"]


def read_bench(path):
    """Per run name: the median of the repetitions (or the one run)."""
    if not os.path.exists(path):
        return None
    with open(path) as f:
        data = json.load(f)
    runs, medians = {}, {}
    for b in data["benchmarks"]:
        name = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = b
        else:
            runs.setdefault(name, b)
    runs.update(medians)
    return runs


def read_instructions(path):
    """Per layout: (mjpeg, ffmpeg) instructions per pixel."""
    if not os.path.exists(path):
        return None
    counts = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 4 and parts[0] in LAYOUTS:
                counts[parts[0]] = (float(parts[1]), float(parts[2]))
    return counts or None


def read_layout_speed(folder, build, size):
    """Per layout: the best round's CPU-time MP/s and the number of rounds."""
    speeds = {}
    for entry in sorted(os.listdir(folder)):
        if not re.fullmatch(rf"layout-{build}-{size}-\d+\.txt", entry):
            continue
        with open(os.path.join(folder, entry)) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 5 and parts[0] in LAYOUTS:
                    best, rounds = speeds.get(parts[0], (0.0, 0))
                    speeds[parts[0]] = (max(best, float(parts[1])), rounds + 1)
    return speeds or None


def counter(run, key):
    if run is None or run.get("error_occurred"):
        return None
    return run.get(key)


def fixed_table(folder, size):
    on = read_bench(os.path.join(folder, "bench-avx2-on.json"))
    off = read_bench(os.path.join(folder, "bench-avx2-off.json"))
    if on is None and off is None:
        return []
    instructions = {}
    if size == "1920x1080":
        instructions = {
            avx2: read_instructions(os.path.join(folder, f"instructions-avx2-{avx2}.txt"))
            for avx2 in ("on", "off")}
    with_counts = any(instructions.values())
    head = ["layout", "mjpeg MP/s", "ffmpeg MP/s", "ratio",
            "mjpeg MP/s, AVX2 off", "ffmpeg MP/s", "ratio, AVX2 off"]
    if with_counts:
        head.append("instructions per pixel, mjpeg (AVX2 off) / ffmpeg")
    head.append("bytes per frame, mjpeg / ffmpeg")
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for layout in LAYOUTS:
        name = f"Frame/{layout}/{size}/q75"
        cells = [layout]
        for runs in (on, off):
            run = runs.get(name) if runs else None
            ours, peer, ratio = (counter(run, k) for k in ("mjpeg_MP/s", "ffmpeg_MP/s", "ratio"))
            cells += [f"{ours:.0f}" if ours else "-", f"{peer:.0f}" if peer else "-",
                      f"{ratio:.2f}x" if ratio else "-"]
        if with_counts:
            a = (instructions.get("on") or {}).get(layout)
            b = (instructions.get("off") or {}).get(layout)
            ours = f"{a[0]:.1f}" if a else "-"
            if b:
                ours += f" ({b[0]:.1f})"
            peer = a[1] if a else (b[1] if b else None)
            cells.append(f"{ours} / {peer:.1f}" if peer else ours)
        run = (on or off or {}).get(name)
        ob, pb = counter(run, "mjpeg_bytes"), counter(run, "ffmpeg_bytes")
        cells.append(f"{ob:.0f} / {pb:.0f}" if ob and pb else "-")
        lines.append("| " + " | ".join(cells) + " |")
    return [f"Fixed interface, {size}, quality 75 (median of 3 repetitions):", ""] + lines + [""]


def read_extended_instructions(path):
    """Per (layout, sampling name): instructions per pixel."""
    if not os.path.exists(path):
        return {}
    names = {"420": "4:2:0", "422": "4:2:2", "444": "4:4:4", "grey": "grey"}
    counts = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and parts[0] in EXTENDED_LAYOUTS and parts[1] in names:
                counts[(parts[0], names[parts[1]])] = float(parts[2])
    return counts


def read_profile(path):
    """The functions of a callgrind_annotate listing: (name, instructions), and the total."""
    if not os.path.exists(path):
        return None, 0
    functions, total = [], 0
    with open(path) as f:
        for line in f:
            m = re.match(r"\s*([\d,]+) \(\s*[\d.]+%\)\s+(.*)$", line)
            if not m:
                continue
            count, what = int(m.group(1).replace(",", "")), m.group(2)
            if what.startswith("PROGRAM TOTALS"):
                total = count
                continue
            name = re.sub(r"^[^:]*:", "", what, count=1)    # the file ("???:")
            name = re.sub(r" \[[^\]]*\]$", "", name)       # the object
            name = name.replace("(anonymous namespace)::", "").replace("mjpeg::", "")
            depth, short = 0, ""
            for ch in name:                                  # the parameters
                depth += ch == "("
                if depth == 0:
                    short += ch
                depth -= ch == ")"
            functions.append((short.strip(), count))
    return functions, total


def profile_table(folder):
    profiles = {layout: read_profile(os.path.join(folder, f"instructions-profile-{layout}.txt"))
                for layout in ("I420", "BGRX32")}
    if not any(functions for functions, _ in profiles.values()):
        return []
    pixels = 1920 * 1080
    shown = []
    for functions, total in profiles.values():
        for name, count in functions or []:
            if total and count >= 0.01 * total and name not in shown:
                shown.append(name)
    head = ["function"] + [f"{layout}, instructions per pixel" for layout in profiles]
    out = ["Where the library's instructions go: callgrind, one 1920x1080 frame at quality 75, "
           "AVX2 (functions of at least 1% of either):", "",
           "| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for name in shown:
        cells = [f"`{name}`"]
        for functions, total in profiles.values():
            count = dict(functions or []).get(name)
            cells.append(f"{count / pixels:.2f} ({100 * count / total:.0f}%)" if count else "-")
        out.append("| " + " | ".join(cells) + " |")
    cells = ["all"] + [f"{total / pixels:.2f}" if total else "-" for _, total in profiles.values()]
    out.append("| " + " | ".join(cells) + " |")
    return out + [""]


def extended_tables(folder):
    runs = {avx2: read_bench(os.path.join(folder, f"bench-avx2-{avx2}.json")) or {}
            for avx2 in ("on", "off")}
    counts = {avx2: read_extended_instructions(
        os.path.join(folder, f"instructions-extended-avx2-{avx2}.txt")) for avx2 in ("on", "off")}
    if not any(k.startswith("Extended/Matrix/") for r in runs.values() for k in r) and \
            not any(counts.values()):
        return []

    def cell(avx2, layout, sampling):
        run = runs[avx2].get(f"Extended/Matrix/{layout}/{sampling}")
        speed = "-" if run is None else "failed" if run.get("error_occurred") \
            else f"{run['MP/s']:.0f}"
        count = counts[avx2].get((layout, sampling))
        return speed + (f" / {count:.1f}" if count is not None else "")

    out = ["Extended interface, 1920x1080, quality 75, per input layout and output sampling: "
           "MP/s / instructions per pixel (median of 3 repetitions; callgrind), and in "
           "brackets with MJPEG_BENCH_AVX2=off:", ""]
    out.append("| input | " + " | ".join(SAMPLINGS) + " |")
    out.append("|---|" + "---|" * len(SAMPLINGS))
    for layout in EXTENDED_LAYOUTS:
        cells = [layout] + [f"{cell('on', layout, s)} ({cell('off', layout, s)})"
                            for s in SAMPLINGS]
        out.append("| " + " | ".join(cells) + " |")
    return out + [""]


def win32_tables(folder):
    out = []
    for size in ("1920x1080", "640x480"):
        builds = [(label, read_layout_speed(folder, build, size))
                  for build, label in (("i686-linux", "32-bit Linux, libmjpeg.so"),
                                       ("i686-wine", "32-bit Windows, mjpeg.dll under wine"),
                                       ("i686-linux-static", "32-bit Linux, libmjpeg.a"),
                                       ("x86_64", "x86-64 Linux, libmjpeg.so"))]
        builds = [(label, speeds) for label, speeds in builds if speeds]
        if not builds:
            continue
        by_label = dict(builds)
        linux = by_label.get("32-bit Linux, libmjpeg.so") or {}
        wine = by_label.get("32-bit Windows, mjpeg.dll under wine") or {}
        head = ["layout"] + [label for label, _ in builds] + ["wine / Linux 32-bit"]
        rounds = max(r for _, speeds in builds for _, r in (speeds or {}).values())
        out += [f"The fixed interface in each build, {size}, quality 75, "
                f"one core: MP/s by the thread's CPU time, the best of {rounds} rounds:", ""]
        out.append("| " + " | ".join(head) + " |")
        out.append("|" + "---|" * len(head))
        for layout in LAYOUTS:
            cells = [layout]
            for _, speeds in builds:
                s = (speeds or {}).get(layout)
                cells.append(f"{s[0]:.0f}" if s else "-")
            l, w = linux.get(layout), wine.get(layout)
            cells.append(f"{w[0] / l[0]:.2f}x" if l and w else "-")
            out.append("| " + " | ".join(cells) + " |")
        out.append("")
    return out


def thread_tables(folder):
    # Each round ran every N once; a speed-up is the median over the rounds
    # of N = 1's time over N's time in the same round.
    rounds = {}
    for entry in os.listdir(folder):
        m = re.fullmatch(r"threads-(\w+)-([\d,-]+)-(\d+)-(\d+)\.json", entry)
        if not m:
            continue
        try:
            with open(os.path.join(folder, entry)) as f:
                result = json.load(f)["results"][0]
        except (ValueError, KeyError, IndexError):
            continue  # a run that did not finish
        busy = None
        busy_path = os.path.join(folder, entry[:-len(".json")] + ".busy")
        if os.path.exists(busy_path):
            with open(busy_path) as f:
                b0, t0, b1, t1 = (int(x) for x in f.read().split())
            busy = (b1 - b0) / max(1, t1 - t0) * (os.cpu_count() or 1)
        case = (m.group(1), m.group(2), int(m.group(3)))
        rounds.setdefault(case, {})[int(m.group(4))] = (
            statistics.median(result["times"]), result["user"] + result["system"], busy)
    if not rounds:
        return []

    def summary(case):
        runs = rounds.get(case)
        if not runs:
            return None
        busy = [r[2] for r in runs.values() if r[2] is not None]
        return (statistics.median(r[0] for r in runs.values()),
                statistics.median(r[1] for r in runs.values()),
                statistics.median(busy) if busy else None)

    def speed_up(layout, cpus, n):
        base, runs = rounds.get((layout, cpus, 1), {}), rounds.get((layout, cpus, n), {})
        pairs = [base[r][0] / runs[r][0] for r in base if r in runs]
        return statistics.median(pairs) if pairs else None

    threads = sorted({n for _, _, n in rounds})
    cpu_sets = sorted({c for _, c, _ in rounds}, key=lambda c: (len(c), c))
    head = ["input", "cores"] + [f"N = {n}" for n in threads] + [
        "speed-up at N = cores", "CPU time, N = 1 / N = cores", "cores busy on the machine"]
    frames = os.environ.get("THREAD_FRAMES", "300")
    count = max(len(r) for r in rounds.values())
    out = [f"mjpeg-encode --threads N, {frames} frames of 1920x1080 from a regular file to an "
           f"AVI on tmpfs, {count} rounds of one run per N: median wall time (in brackets the "
           "median over the rounds of the speed-up over N = 1 in the same round); the "
           "process's CPU time (user + system) and the machine's busy cores (of "
           f"{os.cpu_count()}, all processes) while N = cores ran:", "",
           "| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for layout in ("I420", "BGRX32"):
        for cpus in cpu_sets:
            base = summary((layout, cpus, 1))
            if not base:
                continue
            first, last = (int(x) for x in cpus.split("-")) if "-" in cpus else (0, 0)
            cores = last - first + 1
            cells = [layout, f"{cores} (taskset -c {cpus})"]
            for n in threads:
                t, s = summary((layout, cpus, n)), speed_up(layout, cpus, n)
                cells.append(f"{t[0] * 1000:.0f} ms ({s:.2f}x)" if t and s else "-")
            t, s = summary((layout, cpus, cores)), speed_up(layout, cpus, cores)
            cells.append(f"{s:.2f}x" if s else "-")
            cells.append(f"{base[1]:.2f} s / {t[1]:.2f} s" if t else "-")
            cells.append(f"{t[2]:.1f}" if t and t[2] is not None else "-")
            out.append("| " + " | ".join(cells) + " |")
    out.append("")
    profiles = []
    for layout in ("I420", "BGRX32"):
        for cpus in cpu_sets:
            path = os.path.join(folder, f"threads-profile-{layout}-{cpus}.txt")
            if not os.path.exists(path):
                continue
            with open(path) as f:
                lines = f.read().splitlines()
            others = next((l.split(": ")[1] for l in lines if l.startswith("others")), "-")
            for line in lines[1:]:
                parts = line.split()
                if len(parts) >= 6 and parts[0] in ("main", "workers") or \
                        len(parts) == 7 and parts[1] == "workers":
                    who = " ".join(parts[:-5])
                    profiles.append([layout, cpus, who] + [p + " ms" for p in parts[-5:]] +
                                    [others])
    if profiles:
        head = ["input", "cores", "threads", "running", "runnable, preempted",
                "runnable, after a wake-up", "asleep in the tool's waits",
                "asleep in the kernel (I/O)", "other processes on these cores"]
        out += ["One more run with N = cores under perf's scheduler trace (perf sched "
                "timehist): where the threads' time went:", "",
                "| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
        out += ["| " + " | ".join(row) + " |" for row in profiles]
        out.append("")
    return out


def replace_in_readme(path, tables):
    begin, end = "<!-- bench-tables begin -->", "<!-- bench-tables end -->"
    with open(path) as f:
        text = f.read()
    first, last = text.index(begin) + len(begin), text.index(end)
    with open(path, "w") as f:
        f.write(text[:first] + "\n" + tables.strip() + "\n" + text[last:])


def main():
    if len(sys.argv) not in (2, 4) or len(sys.argv) == 4 and sys.argv[2] != "--readme":
        sys.exit(__doc__)
    folder = sys.argv[1]
    lines = []
    machine = os.path.join(folder, "machine.txt")
    if os.path.exists(machine):
        with open(machine) as f:
            lines += ["```"] + f.read().splitlines() + ["```", ""]
    lines += fixed_table(folder, "1920x1080")
    lines += profile_table(folder)
    lines += fixed_table(folder, "640x480")
    lines += extended_tables(folder)
    lines += win32_tables(folder)
    lines += thread_tables(folder)
    tables = "\n".join(lines)
    print(tables)
    if len(sys.argv) == 4:
        replace_in_readme(sys.argv[3], tables)


if __name__ == "__main__":
    main()
