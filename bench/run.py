#!/usr/bin/env python3
"""Times hmapconv against a plain iostream version of the same job.

Builds the release preset and bench/iostream_baseline.cpp, generates the
point lists with bench/generate.py, and runs each case side by side with the
baseline, in alternation. For each it prints the median wall time (process
start to exit) with the spread of the runs, each program's peak resident
memory, the ratio of the medians, and whether both wrote the same hmap.txt.
The tool gets `-s 1.5 -q`, the baseline the scale at its prompt. Each
program is started by bench/measure.cpp, so that its peak memory is its own.

Cases:
  clean            the clean point list, default threads
  clean-t1         the same with --threads 1
  messy            the messy point list (mixed spellings, lines, points off the grid)
  20m              ten times the points on the same grid, for memory (--big-runs runs)
  pipe-count       a pipe whose record count is 2,000,000,000 with two records:
                   the tool must read them without reserving for the count
  world            --cell 1 on the clean list
  world-extent     --extent 0,0,SIDE,SIDE on the clean list
  combine-MODE     --combine MODE on the clean list, for each mode
  xyz              --format xyz --cell 1 --extent 0,0,SIDE,SIDE on "x y z" lines
  fill-random      a FILL-SIDE x FILL-SIDE grid (default 4000) of "x y z" lines, one a
                   cell, half the cells left out at random; the tool with each
                   --fill method against the same run without it
  fill-holes       the same with half the cells left out as 64 x 64 holes
  gzip, zstd       the xyz case's list compressed (gzip -6, zstd -3), read by the
                   tool from the file against the same list decompressed by
                   `gzip -dc` or `zstd -dc` into a pipe the tool reads (`-i -`)

With --against PATH a second build of the tool (say, of the commit before)
runs in the same alternation; its median, the change of the tool's median
against it, and whether both wrote the same bytes are printed beside each
case. A case whose options the built tool does not know yet is skipped. The exit
status is 1 when any compared output differs or a case fails. The baseline's
modes are checked on inputs worked out by hand in bench/check_baseline.py.
"""
import argparse
import os
import pathlib
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
BENCH = ROOT / "bench"
SCALE = "1.5"
COMBINE_MODES = ("last", "first", "min", "max", "mean", "count", "range")
FILL_METHODS = ("nearest", "idw", "harmonic")
CASE_NAMES = (["clean", "clean-t1", "messy", "20m", "pipe-count", "world", "world-extent"] +
              ["combine-" + mode for mode in COMBINE_MODES] + ["xyz", "fill-random", "fill-holes", "gzip", "zstd"])
# The compressors of the compressed cases: how to compress and decompress.
COMPRESSORS = {"gzip": (["gzip", "-6", "-c"], ["gzip", "-dc"], ".gz"),
               "zstd": (["zstd", "-3", "-q", "-c"], ["zstd", "-dc"], ".zst")}


def case_table(side):
    """name -> (data file key, options for both programs, tool-only options)."""
    extent = "0,0,%d,%d" % (side, side)
    cases = {
        "clean": ("clean", [], []),
        "clean-t1": ("clean", [], ["--threads", "1"]),
        "messy": ("messy", [], []),
        "20m": ("big", [], []),
        "world": ("clean", ["--cell", "1"], []),
        "world-extent": ("clean", ["--extent", extent], []),
        "xyz": ("xyz", ["--format", "xyz", "--cell", "1", "--extent", extent], []),
    }
    for mode in COMBINE_MODES:
        cases["combine-" + mode] = ("clean", ["--combine", mode], [])
    return cases


def fill_table(side):
    """name -> (data file key, options of every run, the tool's variants), each
    variant timed against the tool without it."""
    common = ["--format", "xyz", "--cell", "1", "--extent", "0,0,%d,%d" % (side, side)]
    variants = [["--fill", method] for method in FILL_METHODS]
    return {"fill-random": ("fill-random", common, variants),
            "fill-holes": ("fill-holes", common, variants)}


def build(work, tool):
    if tool is None:
        subprocess.run(["cmake", "--preset", "release"], cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", "release", "--target", "hmapconv",
                        "-j2"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
        tool = ROOT / "build" / "release" / "converter" / "app" / "hmapconv"
    programs = []
    for name in ("iostream_baseline", "measure"):
        programs.append(work / name)
        subprocess.run(["g++", "-O2", "-std=c++20", "-ffp-contract=off", "-o", str(work / name),
                        str(BENCH / (name + ".cpp"))], check=True)
    return pathlib.Path(tool).resolve(), programs[0], programs[1]


class DataFiles:
    """The generated point lists, made when first asked for."""

    def __init__(self, folder, points, big_points, side, keep, fill_side):
        self.folder, self.keep = folder, keep
        self.specs = {"clean": ("clean", points, side), "messy": ("messy", points, side),
                      "xyz": ("xyz", points, side), "big": ("clean", big_points, side),
                      "fill-random": ("fill-random", fill_side * fill_side // 2, fill_side),
                      "fill-holes": ("fill-holes", fill_side * fill_side // 2, fill_side)}

    def points(self, key):
        return self.specs[key][1]

    def path(self, key):
        layout, points, side = self.specs[key]
        path = self.folder / ("%s-%d-%d.txt" % (layout, points, side))
        if not path.exists():
            started = time.perf_counter()
            partial = path.with_suffix(".partial")
            subprocess.run([sys.executable, str(BENCH / "generate.py"), "--layout", layout,
                            str(points), str(side), str(partial)], check=True)
            partial.rename(path)
            print("generated %s (%.0f MB) in %.0f s" % (path.name, path.stat().st_size / 1e6,
                                                         time.perf_counter() - started))
        return path

    def done_with(self, key):
        if not self.keep:
            layout, points, side = self.specs[key]
            (self.folder / ("%s-%d-%d.txt" % (layout, points, side))).unlink(missing_ok=True)


class RunResult:
    def __init__(self, seconds, mib, status, stderr):
        self.seconds, self.mib, self.status, self.stderr = seconds, mib, status, stderr


def run_once(measure, command, folder, stdin_bytes):
    """Wall seconds from start to exit, and peak resident memory in MiB."""
    (folder / "hmap.txt").unlink(missing_ok=True)
    report = folder / "measured.txt"
    with open(folder / "stderr.txt", "w+b") as err:
        child = subprocess.Popen([str(measure), str(report)] + command, cwd=folder,
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=err)
        try:
            child.stdin.write(stdin_bytes)
            child.stdin.close()
        except BrokenPipeError:
            pass
        if child.wait() != 0:
            sys.exit("measure failed on %s" % shlex.join(command))
        err.seek(0)
        stderr = err.read().decode(errors="replace")
    seconds, kib, status = report.read_text().split()
    return RunResult(float(seconds), int(kib) / 1024.0,
                     os.waitstatus_to_exitcode(int(status)), stderr)


def lacking_option(result):
    """The option the tool does not know, when that is why it stopped."""
    if result.status != 2:
        return None
    found = re.search(r"unknown option '([^']*)'", result.stderr)
    return found.group(1) if found else None


def failure(name, result):
    first = result.stderr.strip().splitlines()[:1]
    how = ("killed by signal %d" % -result.status if result.status < 0
           else "status %d" % result.status)
    return "%s: %s%s" % (name, how, (": " + first[0]) if first else "")


def spread(times):
    return "median %.3f s  spread %.3f..%.3f  runs: %s" % (
        statistics.median(times), min(times), max(times), " ".join("%.3f" % t for t in times))


def record(name, who, result, times, memory):
    """Notes a run's time and memory; a failed case's summary when it failed."""
    if result.status != 0:
        message = failure(who, result)
        print("   FAILED: " + message)
        return {"name": name, "state": "failed", "why": message}
    times[who].append(result.seconds)
    memory[who] = max(memory[who], result.mib)
    return None


def side_by_side(name, data_key, common, tool_only, tool, baseline, measure, data, work,
                 runs, against=None):
    """Runs one case; returns a summary dict."""
    path = data.path(data_key)
    folders = {"hmapconv": work / name / "hmapconv", "iostream": work / name / "iostream"}
    commands = {"hmapconv": [str(tool), "-s", SCALE, "-q"] + tool_only + common,
                "iostream": [str(baseline)] + common}
    stdin = {"hmapconv": b"", "iostream": (SCALE + "\n").encode(), "previous": b""}
    if against:
        folders["previous"] = work / name / "previous"
        commands["previous"] = [str(against), "-s", SCALE, "-q"] + tool_only + common
    for folder in folders.values():
        folder.mkdir(parents=True)
        (folder / "hmapASCII.txt").symlink_to(path)
    print("\n== %s: %d points, %s (%.0f MB), %d runs each" % (
        name, data.points(data_key), path.name, path.stat().st_size / 1e6, runs))
    print("   hmapconv: %s" % shlex.join(["hmapconv"] + commands["hmapconv"][1:]))
    print("   iostream: echo %s | %s" % (SCALE, shlex.join(["iostream_baseline"] +
                                                          commands["iostream"][1:])))
    print("   (each in a folder whose hmapASCII.txt is the point list)")

    times = {who: [] for who in commands}
    memory = {who: 0.0 for who in commands}
    for _ in range(runs):
        for who, command in commands.items():
            result = run_once(measure, command, folders[who], stdin[who])
            lacks = lacking_option(result) if who != "iostream" else None
            if lacks:
                print("   skipped: the tool lacks %s" % lacks)
                return {"name": name, "state": "skipped", "lacks": lacks}
            failed = record(name, who, result, times, memory)
            if failed:
                return failed

    same = ((folders["hmapconv"] / "hmap.txt").read_bytes() ==
            (folders["iostream"] / "hmap.txt").read_bytes())
    for who in commands:
        print("   %-9s %s  peak %.1f MiB" % (who, spread(times[who]), memory[who]))
    ratio = statistics.median(times["iostream"]) / statistics.median(times["hmapconv"])
    print("   ratio of medians: hmapconv is %.2fx as fast   same hmap.txt: %s" % (
        ratio, "yes" if same else "NO"))
    summary = {"name": name, "state": "ok" if same else "differs", "ratio": ratio,
               "tool": statistics.median(times["hmapconv"]),
               "base": statistics.median(times["iostream"]),
               "toolMib": memory["hmapconv"], "baseMib": memory["iostream"]}
    if against:
        previous = statistics.median(times["previous"])
        identical = ((folders["hmapconv"] / "hmap.txt").read_bytes() ==
                     (folders["previous"] / "hmap.txt").read_bytes())
        summary["change"] = summary["tool"] / previous - 1.0
        print("   against the other build: %.3f s, the tool %+.1f%%   same bytes: %s" % (
            previous, 100.0 * summary["change"], "yes" if identical else "NO"))
        if not identical:
            summary["state"] = "differs"
    return summary


def with_variants(name, data_key, common, variants, tool, measure, data, work, runs, side):
    """Runs the tool with each variant's extra options and without them, in
    alternation; returns a summary dict with one line per variant."""
    path = data.path(data_key)
    commands = {"plain": [str(tool), "-s", SCALE, "-q"] + common}
    for options in variants:
        commands[" ".join(options)] = [str(tool), "-s", SCALE, "-q"] + common + options
    folders = {}
    for i, who in enumerate(commands):
        folders[who] = work / name / ("run%d" % i)
        folders[who].mkdir(parents=True)
        (folders[who] / "hmapASCII.txt").symlink_to(path)
    print("\n== %s: %s (%.0f MB), a %d x %d grid, %d runs each" % (
        name, path.name, path.stat().st_size / 1e6, side, side, runs))
    print("   plain: %s" % shlex.join(["hmapconv"] + commands["plain"][1:]))
    times = {who: [] for who in commands}
    memory = {who: 0.0 for who in commands}
    skipped = set()
    for _ in range(runs):
        for who, command in commands.items():
            if who in skipped:
                continue
            result = run_once(measure, command, folders[who], b"")
            if result.status != 0 and who != "plain" and result.status == 2:
                print("   skipped %s: %s" % (who, result.stderr.strip().splitlines()[0]))
                skipped.add(who)
                continue
            failed = record(name, who, result, times, memory)
            if failed:
                return failed
    cells = side * side
    lines = []
    for who in commands:
        if who in skipped:
            continue
        print("   %-16s %s  peak %.1f MiB" % (who, spread(times[who]), memory[who]))
        if who != "plain":
            ratio = statistics.median(times[who]) / statistics.median(times["plain"])
            extra = (memory[who] - memory["plain"]) * 1048576.0 / cells
            lines.append("%-14s %-16s %6.2fx the time  %+6.1f bytes a cell at peak" % (
                name, who, ratio, extra))
            print("   " + lines[-1])
    return {"name": name, "state": "variants", "lines": lines}


def compressed(name, tool, measure, data, work, runs, side):
    """The xyz case's list compressed, read by the tool from the file and
    through the compressor's own decompression into a pipe, in alternation."""
    pack, unpack, ending = COMPRESSORS[name]
    if shutil.which(pack[0]) is None:
        print("\n== %s: skipped, no %s on the PATH" % (name, pack[0]))
        return {"name": name, "state": "skipped", "lacks": pack[0]}
    source = data.path("xyz")
    path = source.with_name(source.name + ending)
    if not path.exists():
        partial = path.with_name(path.name + ".partial")
        with open(source, "rb") as plain, open(partial, "wb") as out:
            subprocess.run(pack, stdin=plain, stdout=out, check=True)
        partial.rename(path)
    options = ["-s", SCALE, "-q", "--format", "xyz", "--cell", "1", "--extent",
               "0,0,%d,%d" % (side, side)]
    commands = {"file": [str(tool), "-i", str(path)] + options,
                "pipe": ["/bin/sh", "-c", "%s | %s" % (shlex.join(unpack + [str(path)]),
                                                  shlex.join([str(tool), "-i", "-"] + options))]}
    folders = {}
    for who in commands:
        folders[who] = work / name / who
        folders[who].mkdir(parents=True)
    print("\n== %s: %s (%.0f MB, %.0f MB decompressed), %d runs each" % (
        name, path.name, path.stat().st_size / 1e6, source.stat().st_size / 1e6, runs))
    print("   file: %s" % shlex.join(["hmapconv", "-i", path.name] + options))
    print("   pipe: %s | %s" % (shlex.join(unpack + [path.name]),
                                shlex.join(["hmapconv", "-i", "-"] + options)))
    times = {who: [] for who in commands}
    memory = {who: 0.0 for who in commands}
    for _ in range(runs):
        for who, command in commands.items():
            result = run_once(measure, command, folders[who], b"")
            failed = record(name, who, result, times, memory)
            if failed:
                return failed
    same = ((folders["file"] / "hmap.txt").read_bytes() ==
            (folders["pipe"] / "hmap.txt").read_bytes())
    for who in commands:
        print("   %-5s %s  peak %.1f MiB" % (who, spread(times[who]), memory[who]))
    change = statistics.median(times["file"]) / statistics.median(times["pipe"]) - 1.0
    line = "%-14s from the file %+.1f%% against the pipe (%.3f s, %.3f s), peak %.1f MiB" % (
        name, 100.0 * change, statistics.median(times["file"]), statistics.median(times["pipe"]),
        memory["file"])
    print("   " + line + ("" if same else "   NOT the same hmap.txt"))
    return {"name": name, "state": "variants" if same else "differs", "lines": [line]}


def pipe_count(tool, measure, work):
    """A pipe that promises 2,000,000,000 records and holds two."""
    folder = work / "pipe-count"
    folder.mkdir()
    text = (b"thirteen header words before a record count that promises far too many records\n"
            b"2000000000\n1 0 5 0 0 1 0\n2 1 2 2 0 1 0\n")
    command = [str(tool), "-i", "-", "-s", SCALE, "-q"]
    print("\n== pipe-count: two records behind a record count of 2000000000, through a pipe")
    print("   hmapconv: printf %s | %s" % (shlex.quote(text.decode().replace("\n", "\\n")),
                                          shlex.join(["hmapconv"] + command[1:])))
    result = run_once(measure, command, folder, text)
    lacks = lacking_option(result)
    if lacks:
        print("   skipped: the tool lacks %s" % lacks)
        return {"name": "pipe-count", "state": "skipped", "lacks": lacks}
    # Either the records are read and the end reported as early, or the run succeeds.
    early_end = result.status == 1 and "ends after 2 of 2000000000 records" in result.stderr
    ok = result.status == 0 or early_end
    said = result.stderr.strip().splitlines()
    print("   status %d%s  peak %.1f MiB  %.3f s  -> %s" % (
        result.status, (", said: " + said[0]) if said else "", result.mib, result.seconds,
        "ok" if ok else "FAILED"))
    return {"name": "pipe-count", "state": "ok" if ok else "failed", "toolMib": result.mib,
            "why": failure("hmapconv", result)}


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--points", type=int, default=2000000)
    parser.add_argument("--big-points", type=int, default=20000000,
                        help="points of the 20m case (default 20000000)")
    parser.add_argument("--side", type=int, default=1000)
    parser.add_argument("--fill-side", type=int, default=4000,
                        help="the side of the fill cases' grid (default 4000)")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--big-runs", type=int, default=3, help="runs of the 20m case")
    parser.add_argument("--cases", default=",".join(CASE_NAMES),
                        help="comma-separated, from: " + " ".join(CASE_NAMES))
    parser.add_argument("--data", help="keep the generated point lists in this folder and "
                        "reuse them (delete them after changing generate.py)")
    parser.add_argument("--tool", help="time this hmapconv instead of building the release preset")
    parser.add_argument("--against", help="run this other hmapconv build in the same alternation")
    args = parser.parse_args()
    cases = args.cases.split(",")
    for name in cases:
        if name not in CASE_NAMES:
            parser.error("unknown case '%s'; the cases are: %s" % (name, " ".join(CASE_NAMES)))

    reproduce = ["python3", "bench/run.py", "--points", str(args.points), "--big-points",
                 str(args.big_points), "--side", str(args.side), "--runs", str(args.runs),
                 "--big-runs", str(args.big_runs), "--fill-side", str(args.fill_side),
                 "--cases", ",".join(cases)]
    if args.tool:
        reproduce += ["--tool", args.tool]
    if args.against:
        reproduce += ["--against", args.against]
    print("command: " + shlex.join(reproduce))
    commit = subprocess.run(["git", "describe", "--always", "--dirty"], cwd=ROOT,
                            capture_output=True, text=True).stdout.strip()
    print("commit %s, %d cores, load average %.2f %.2f %.2f" % (
        commit, os.cpu_count(), *os.getloadavg()))

    table = case_table(args.side)
    summaries = []
    with tempfile.TemporaryDirectory(prefix="hmapconv-bench-") as tmp:
        work = pathlib.Path(tmp)
        tool, baseline, measure = build(work, args.tool)
        against = pathlib.Path(args.against).resolve() if args.against else None
        data_folder = pathlib.Path(args.data) if args.data else work / "data"
        data_folder.mkdir(parents=True, exist_ok=True)
        data = DataFiles(data_folder.resolve(), args.points, args.big_points, args.side,
                         keep=bool(args.data), fill_side=args.fill_side)
        fills = fill_table(args.fill_side)
        for name in cases:
            if name == "pipe-count":
                summaries.append(pipe_count(tool, measure, work))
                continue
            if name in COMPRESSORS:
                summaries.append(compressed(name, tool, measure, data, work, args.runs,
                                            args.side))
                continue
            if name in fills:
                key, common, variants = fills[name]
                summaries.append(with_variants(name, key, common, variants, tool, measure, data,
                                               work, args.runs, args.fill_side))
                continue
            key, common, tool_only = table[name]
            runs = args.big_runs if name == "20m" else args.runs
            summary = side_by_side(name, key, common, tool_only, tool, baseline, measure, data,
                                   work, runs, against)
            summaries.append(summary)
            if name == "20m":
                data.done_with("big")
                if summary["state"] in ("ok", "differs"):
                    reference = next((s for s in summaries
                                      if s["name"] == "clean" and "toolMib" in s), None)
                    if reference is None:
                        folder = work / "20m-reference"
                        folder.mkdir()
                        (folder / "hmapASCII.txt").symlink_to(data.path("clean"))
                        reference = {"toolMib": run_once(measure, [str(tool), "-s", SCALE, "-q"],
                                                         folder, b"").mib}
                    summary["growth"] = summary["toolMib"] - reference["toolMib"]
                    print("   hmapconv's peak memory: %.1f MiB, %+.1f MiB against %d points "
                          "(%.1f MiB)" % (summary["toolMib"], summary["growth"], args.points,
                                          reference["toolMib"]))

    print("\n%-14s %9s %9s %7s %10s %10s  %s" % ("case", "hmapconv", "iostream", "ratio",
                                                 "hmapconv", "iostream", "same hmap.txt"))
    for s in summaries:
        if s["state"] == "variants":
            print("\n".join(s["lines"]))
        elif s["state"] == "skipped":
            print("%-14s skipped: the tool lacks %s" % (s["name"], s["lacks"]))
        elif s["name"] == "pipe-count":
            print("%-14s %s, peak %.1f MiB" % (s["name"], "ok" if s["state"] == "ok"
                                               else "FAILED (" + s["why"] + ")", s["toolMib"]))
        elif s["state"] == "failed":
            print("%-14s FAILED (%s)" % (s["name"], s["why"]))
        else:
            print("%-14s %8.3fs %8.3fs %6.2fx %6.1f MiB %6.1f MiB  %s%s%s" % (
                s["name"], s["tool"], s["base"], s["ratio"], s["toolMib"], s["baseMib"],
                "yes" if s["state"] == "ok" else "NO",
                ("   %+.1f%% against the other build" % (100.0 * s["change"]))
                if "change" in s else "",
                ("   (%+.1f MiB against %d points)" % (s["growth"], args.points))
                if "growth" in s else ""))
    bad = [s["name"] for s in summaries if s["state"] in ("failed", "differs")]
    if bad:
        print("failed or differing: " + " ".join(bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
