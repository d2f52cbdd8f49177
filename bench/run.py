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
  spellings        the clean list's points on the grid, every number spelled at
                   random among the usual forms, records spread over lines
  20m              ten times the points on the same grid, for memory (--big-runs runs)
  pipe-count       a pipe whose record count is 2,000,000,000 with two records:
                   the tool must read them without reserving for the count
  busy             the clean list with one single-threaded busy loop running, default
                   threads against --threads 1 (--busy-runs runs each)
  world            --cell 1 on the clean list
  world-extent     --extent 0,0,SIDE,SIDE on the clean list
  combine-MODE     --combine MODE on the clean list, for each mode
  xyz              --format xyz --cell 1 --extent 0,0,SIDE,SIDE on "x y z" lines
  xyz-e18          the same points written with %.18e; when xyz ran too, the
                   tool's time per byte of both and their ratio
  fill-random      a FILL-SIDE x FILL-SIDE grid (default 4000) of "x y z" lines, one a
                   cell, half the cells left out at random; the tool with each
                   --fill method against the same run without it
  fill-holes       the same with half the cells left out as 64 x 64 holes
  gzip, zstd       the xyz case's list compressed (gzip -6, zstd -3), read by the
                   tool from the file against the same list decompressed by
                   `gzip -dc` or `zstd -dc` into a pipe the tool reads (`-i -`)
  outputs          the FILL-SIDE grid with every cell reached: the run stopped after
                   reading (only --meta) against the same run writing each output,
                   and what each output costs against the text map

With --also-one-thread every case runs a second time with --threads 1 in the
same alternation, and its figures are printed beside the default's. With
--against PATH a second build of the tool (say, of the commit before)
runs in the same alternation; its median, the change of the tool's median
against it, and whether both wrote the same bytes are printed beside each
case. A case whose options the built tool does not know yet is skipped. The exit
status is 1 when any compared output differs or a case fails. The baseline's
modes are checked on inputs worked out by hand in bench/check_baseline.py.
"""
import argparse
import os
import pathlib
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile

from measuring import (ONE_THREAD, ROOT, SCALE, DataFiles, alternate, build, busy_loop,
                       case_folders, failure, lacking_option, run_once)
from outputcosts import output_costs

COMBINE_MODES = ("last", "first", "min", "max", "mean", "count", "range")
FILL_METHODS = ("nearest", "idw", "harmonic")
CASE_NAMES = (["clean", "clean-t1", "messy", "spellings", "20m", "pipe-count", "busy", "world",
               "world-extent"] + ["combine-" + mode for mode in COMBINE_MODES] +
              ["xyz", "xyz-e18", "fill-random", "fill-holes", "gzip", "zstd", "outputs"])
# The compressors of the compressed cases: how to compress and decompress.
COMPRESSORS = {"gzip": (["gzip", "-6", "-c"], ["gzip", "-dc"], ".gz"),
               "zstd": (["zstd", "-3", "-q", "-c"], ["zstd", "-dc"], ".zst")}
T1 = "hmapconv-t1"


class Bench:
    """What every case runs with: the programs, the point lists, the work
    folder, the other build and whether to run everything with one thread too."""

    def __init__(self, tool, baseline, measure, data, work, against, one_thread):
        self.tool, self.baseline, self.measure = tool, baseline, measure
        self.data, self.work, self.against, self.one_thread = data, work, against, one_thread


def case_table(side):
    """name -> (data file key, options for both programs, tool-only options)."""
    extent = "0,0,%d,%d" % (side, side)
    xyz = ["--format", "xyz", "--cell", "1", "--extent", extent]
    cases = {
        "clean": ("clean", [], []),
        "clean-t1": ("clean", [], ONE_THREAD),
        "messy": ("messy", [], []),
        "spellings": ("spellings", [], []),
        "20m": ("big", [], []),
        "world": ("clean", ["--cell", "1"], []),
        "world-extent": ("clean", ["--extent", extent], []),
        "xyz": ("xyz", xyz, []),
        "xyz-e18": ("xyz-e18", xyz, []),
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


def same_output(folders, whos, reference):
    expected = (folders[reference] / "hmap.txt").read_bytes()
    return all((folders[who] / "hmap.txt").read_bytes() == expected for who in whos)


def side_by_side(bench, name, data_key, common, tool_only, runs, one_thread=None, note=None):
    """Runs one case; returns a summary dict. note is printed under its heading."""
    path = bench.data.path(data_key)
    one_thread = bench.one_thread if one_thread is None else one_thread
    commands = {"hmapconv": [str(bench.tool), "-s", SCALE, "-q"] + tool_only + common}
    if one_thread and "--threads" not in tool_only:
        commands[T1] = commands["hmapconv"] + ONE_THREAD
    commands["iostream"] = [str(bench.baseline)] + common
    if bench.against:
        commands["previous"] = [str(bench.against), "-s", SCALE, "-q"] + tool_only + common
    folders = case_folders(bench.work, name, commands, path)
    print("\n== %s: %d points, %s (%.0f MB), %d runs each" % (
        name, bench.data.points(data_key), path.name, path.stat().st_size / 1e6, runs))
    if note:
        print("   " + note)
    print("   hmapconv: %s" % shlex.join(["hmapconv"] + commands["hmapconv"][1:]))
    if T1 in commands:
        print("   %s: the same with %s" % (T1, shlex.join(ONE_THREAD)))
    print("   iostream: echo %s | %s" % (SCALE, shlex.join(["iostream_baseline"] +
                                                          commands["iostream"][1:])))
    print("   (each in a folder whose hmapASCII.txt is the point list)")
    timings, stopped = alternate(name, bench.measure, runs, commands, folders,
                                 {"iostream": (SCALE + "\n").encode()}, optional={T1})
    if stopped:
        return stopped

    tools = [who for who in ("hmapconv", T1) if timings.ran(who)]
    same = same_output(folders, tools, "iostream")
    for who in commands:
        if timings.ran(who):
            timings.show(who, 11)
    base = timings.median("iostream")
    summary = {"name": name, "state": "ok" if same else "differs",
               "ratio": base / timings.median("hmapconv"), "tool": timings.median("hmapconv"),
               "base": base, "toolMib": timings.memory["hmapconv"],
               "baseMib": timings.memory["iostream"], "bytes": path.stat().st_size}
    if timings.ran(T1):
        summary.update(toolT1=timings.median(T1), ratioT1=base / timings.median(T1),
                       mibT1=timings.memory[T1])
    print("   ratio of medians: hmapconv is %.2fx as fast%s   same hmap.txt: %s" % (
        summary["ratio"], (", %.2fx with --threads 1" % summary["ratioT1"])
        if "ratioT1" in summary else "", "yes" if same else "NO"))
    if bench.against:
        previous = timings.median("previous")
        identical = same_output(folders, ["previous"], "hmapconv")
        summary["change"] = summary["tool"] / previous - 1.0
        print("   against the other build: %.3f s, the tool %+.1f%%   same bytes: %s" % (
            previous, 100.0 * summary["change"], "yes" if identical else "NO"))
        if not identical:
            summary["state"] = "differs"
    return summary


def busy(bench, runs):
    """The clean case with one busy loop running, default threads against
    --threads 1."""
    bench.data.path("clean")
    with busy_loop() as loop:
        note = "with one single-threaded busy loop running: pid %d, nice %d, on cores %s" % (
            loop.pid, os.getpriority(os.PRIO_PROCESS, loop.pid),
            ",".join(str(c) for c in sorted(os.sched_getaffinity(loop.pid))))
        summary = side_by_side(bench, "busy", "clean", [], [], runs, one_thread=True, note=note)
    if "toolT1" in summary:
        change = summary["tool"] / summary["toolT1"] - 1.0
        line = ("busy           default threads %+.1f%% against --threads 1 "
                "(%.3f s, %.3f s; the bar: at most +3%%)" % (
                    100.0 * change, summary["tool"], summary["toolT1"]))
        print("   " + line)
        summary["notes"] = [line]
    return summary


def with_variants(bench, name, data_key, common, variants, runs, side):
    """Runs the tool with each variant's extra options and without them, in
    alternation; returns a summary dict with one line per variant."""
    path = bench.data.path(data_key)
    threads = [[], ONE_THREAD] if bench.one_thread else [[]]
    commands = {}
    for extra in threads:
        plain = " ".join(["plain"] + extra)
        commands[plain] = [str(bench.tool), "-s", SCALE, "-q"] + common + extra
        for options in variants:
            commands[" ".join(options + extra)] = commands[plain] + options
    folders = case_folders(bench.work, name, commands, path)
    print("\n== %s: %s (%.0f MB), a %d x %d grid, %d runs each" % (
        name, path.name, path.stat().st_size / 1e6, side, side, runs))
    print("   plain: %s" % shlex.join(["hmapconv"] + commands["plain"][1:]))
    plains = [" ".join(["plain"] + extra) for extra in threads]
    optional = set(commands) - {"plain"}
    timings, stopped = alternate(name, bench.measure, runs, commands, folders, optional=optional)
    if stopped:
        return stopped
    cells = side * side
    lines = []
    for extra, plain in zip(threads, plains):
        for who in [plain] + [" ".join(options + extra) for options in variants]:
            if not timings.ran(who):
                continue
            timings.show(who, 28)
            if who != plain and timings.ran(plain):
                ratio = timings.median(who) / timings.median(plain)
                more = (timings.memory[who] - timings.memory[plain]) * 1048576.0 / cells
                lines.append("%-14s %-28s %6.2fx the time  %+6.1f bytes a cell at peak" % (
                    name, who, ratio, more))
                print("   " + lines[-1])
    return {"name": name, "state": "variants", "lines": lines}


def compressed(bench, name, runs, side):
    """The xyz case's list compressed, read by the tool from the file and
    through the compressor's own decompression into a pipe, in alternation."""
    pack, unpack, ending = COMPRESSORS[name]
    if shutil.which(pack[0]) is None:
        print("\n== %s: skipped, no %s on the PATH" % (name, pack[0]))
        return {"name": name, "state": "skipped", "lacks": pack[0]}
    source = bench.data.path("xyz")
    path = source.with_name(source.name + ending)
    if not path.exists():
        partial = path.with_name(path.name + ".partial")
        with open(source, "rb") as plain, open(partial, "wb") as out:
            subprocess.run(pack, stdin=plain, stdout=out, check=True)
        partial.rename(path)
    options = ["-s", SCALE, "-q", "--format", "xyz", "--cell", "1", "--extent",
               "0,0,%d,%d" % (side, side)]
    commands = {}
    for suffix, extra in [("", [])] + ([("-t1", ONE_THREAD)] if bench.one_thread else []):
        commands["file" + suffix] = [str(bench.tool), "-i", str(path)] + options + extra
        commands["pipe" + suffix] = ["/bin/sh", "-c", "%s | %s" % (
            shlex.join(unpack + [str(path)]),
            shlex.join([str(bench.tool), "-i", "-"] + options + extra))]
    folders = case_folders(bench.work, name, commands, None)
    print("\n== %s: %s (%.0f MB, %.0f MB decompressed), %d runs each" % (
        name, path.name, path.stat().st_size / 1e6, source.stat().st_size / 1e6, runs))
    print("   file: %s" % shlex.join(["hmapconv", "-i", path.name] + options))
    print("   pipe: %s | %s" % (shlex.join(unpack + [path.name]),
                                shlex.join(["hmapconv", "-i", "-"] + options)))
    if bench.one_thread:
        print("   file-t1, pipe-t1: the same with %s" % shlex.join(ONE_THREAD))
    timings, stopped = alternate(name, bench.measure, runs, commands, folders,
                                 optional={"file-t1", "pipe-t1"})
    if stopped:
        return stopped
    ran = [who for who in commands if timings.ran(who)]
    same = same_output(folders, ran, "file")
    for who in ran:
        timings.show(who, 7)
    lines = []
    for suffix in ("", "-t1"):
        file, pipe = "file" + suffix, "pipe" + suffix
        if timings.ran(file) and timings.ran(pipe):
            change = timings.median(file) / timings.median(pipe) - 1.0
            lines.append("%-14s from the file %+.1f%% against the pipe (%.3f s, %.3f s), "
                         "peak %.1f MiB" % (name + suffix, 100.0 * change, timings.median(file),
                                            timings.median(pipe), timings.memory[file]))
            print("   " + lines[-1] + ("" if same else "   NOT the same hmap.txt"))
    return {"name": name, "state": "variants" if same else "differs", "lines": lines}


def pipe_count(bench):
    """A pipe that promises 2,000,000,000 records and holds two."""
    text = (b"thirteen header words before a record count that promises far too many records\n"
            b"2000000000\n1 0 5 0 0 1 0\n2 1 2 2 0 1 0\n")
    print("\n== pipe-count: two records behind a record count of 2000000000, through a pipe")
    summary = {"name": "pipe-count", "state": "ok", "toolMib": 0.0}
    for extra in [[]] + ([ONE_THREAD] if bench.one_thread else []):
        folder = bench.work / ("pipe-count" + "".join(extra))
        folder.mkdir()
        command = [str(bench.tool), "-i", "-", "-s", SCALE, "-q"] + extra
        print("   hmapconv: printf %s | %s" % (shlex.quote(text.decode().replace("\n", "\\n")),
                                              shlex.join(["hmapconv"] + command[1:])))
        result = run_once(bench.measure, command, folder, text)
        lacks = lacking_option(result)
        if lacks:
            print("   skipped: the tool lacks %s" % lacks)
            if not extra:
                return {"name": "pipe-count", "state": "skipped", "lacks": lacks}
            continue
        # Either the records are read and the end reported as early, or the run succeeds.
        early_end = result.status == 1 and "ends after 2 of 2000000000 records" in result.stderr
        ok = result.status == 0 or early_end
        said = result.stderr.strip().splitlines()
        print("   status %d%s  peak %.1f MiB  %.3f s  -> %s" % (
            result.status, (", said: " + said[0]) if said else "", result.mib, result.seconds,
            "ok" if ok else "FAILED"))
        summary["toolMib"] = max(summary["toolMib"], result.mib)
        if not ok:
            summary.update(state="failed", why=failure("hmapconv", result))
    return summary


def memory_growth(bench, summaries, summary, points):
    """The 20m case's peak memory against the clean list's."""
    reference = next((s for s in summaries if s["name"] == "clean" and "toolMib" in s), None)
    if reference is None:
        folder = bench.work / "20m-reference"
        folder.mkdir()
        (folder / "hmapASCII.txt").symlink_to(bench.data.path("clean"))
        reference = {"toolMib": run_once(bench.measure, [str(bench.tool), "-s", SCALE, "-q"],
                                         folder, b"").mib}
    summary["growth"] = summary["toolMib"] - reference["toolMib"]
    print("   hmapconv's peak memory: %.1f MiB, %+.1f MiB against %d points (%.1f MiB)" % (
        summary["toolMib"], summary["growth"], points, reference["toolMib"]))


def run_case(bench, name, args, summaries):
    """Runs the case name; returns its summary dict."""
    fills = fill_table(args.fill_side)
    if name == "pipe-count":
        return pipe_count(bench)
    if name == "busy":
        return busy(bench, args.busy_runs)
    if name == "outputs":
        return output_costs(bench, bench.data.path("grid"), args.runs, args.fill_side)
    if name in COMPRESSORS:
        return compressed(bench, name, args.runs, args.side)
    if name in fills:
        key, common, variants = fills[name]
        return with_variants(bench, name, key, common, variants, args.runs, args.fill_side)
    key, common, tool_only = case_table(args.side)[name]
    runs = args.big_runs if name == "20m" else args.runs
    summary = side_by_side(bench, name, key, common, tool_only, runs)
    if name == "20m":
        bench.data.done_with("big")
        if summary["state"] in ("ok", "differs"):
            memory_growth(bench, summaries, summary, args.points)
    return summary


def per_byte(summaries):
    """xyz-e18's time per byte against xyz's, when both ran."""
    found = {s["name"]: s for s in summaries if "bytes" in s}
    if "xyz" not in found or "xyz-e18" not in found:
        return []
    lines = []
    for key, how in (("tool", ""), ("toolT1", " with --threads 1")):
        if key in found["xyz"] and key in found["xyz-e18"]:
            plain, e18 = (found[n][key] / found[n]["bytes"] * 1e9 for n in ("xyz", "xyz-e18"))
            lines.append("%-14s %.3f ns a byte against xyz's %.3f ns: %.2fx%s (the bar: at most "
                         "1.5x)" % ("xyz-e18", e18, plain, e18 / plain, how))
    return lines


def summary_table(summaries, points):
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
            print("%-14s %8.3fs %8.3fs %6.2fx %6.1f MiB %6.1f MiB  %s%s%s%s" % (
                s["name"], s["tool"], s["base"], s["ratio"], s["toolMib"], s["baseMib"],
                "yes" if s["state"] == "ok" else "NO",
                ("   --threads 1: %.3fs %.2fx %.1f MiB" % (s["toolT1"], s["ratioT1"], s["mibT1"]))
                if "ratioT1" in s else "",
                ("   %+.1f%% against the other build" % (100.0 * s["change"]))
                if "change" in s else "",
                ("   (%+.1f MiB against %d points)" % (s["growth"], points))
                if "growth" in s else ""))
        for line in s.get("notes", []):
            print(line)
    for line in per_byte(summaries):
        print(line)


def arguments():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--points", type=int, default=2000000)
    parser.add_argument("--big-points", type=int, default=20000000,
                        help="points of the 20m case (default 20000000)")
    parser.add_argument("--side", type=int, default=1000)
    parser.add_argument("--fill-side", type=int, default=4000,
                        help="the side of the fill and outputs cases' grid (default 4000)")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--big-runs", type=int, default=3, help="runs of the 20m case")
    parser.add_argument("--busy-runs", type=int, default=15,
                        help="runs of the busy case (default 15)")
    parser.add_argument("--also-one-thread", action="store_true",
                        help="run every case a second time with --threads 1, in the same "
                        "alternation")
    parser.add_argument("--cases", default=",".join(CASE_NAMES),
                        help="comma-separated, from: " + " ".join(CASE_NAMES))
    parser.add_argument("--data", help="keep the generated point lists in this folder and "
                        "reuse them (delete them after changing generate.py)")
    parser.add_argument("--tool", help="time this hmapconv instead of building the release preset")
    parser.add_argument("--against", help="run this other hmapconv build in the same alternation")
    args = parser.parse_args()
    for name in args.cases.split(","):
        if name not in CASE_NAMES:
            parser.error("unknown case '%s'; the cases are: %s" % (name, " ".join(CASE_NAMES)))
    return args


def main():
    args = arguments()
    cases = args.cases.split(",")
    # A terminated run still removes its work folder and its busy loop.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    reproduce = ["python3", "bench/run.py", "--points", str(args.points), "--big-points",
                 str(args.big_points), "--side", str(args.side), "--runs", str(args.runs),
                 "--big-runs", str(args.big_runs), "--busy-runs", str(args.busy_runs),
                 "--fill-side", str(args.fill_side), "--cases", ",".join(cases)]
    if args.also_one_thread:
        reproduce.append("--also-one-thread")
    if args.tool:
        reproduce += ["--tool", args.tool]
    if args.against:
        reproduce += ["--against", args.against]
    print("command: " + shlex.join(reproduce))
    commit = subprocess.run(["git", "describe", "--always", "--dirty"], cwd=ROOT,
                            capture_output=True, text=True).stdout.strip()
    print("commit %s, %d cores, load average %.2f %.2f %.2f" % (
        commit, os.cpu_count(), *os.getloadavg()))

    summaries = []
    with tempfile.TemporaryDirectory(prefix="hmapconv-bench-") as tmp:
        work = pathlib.Path(tmp)
        tool, baseline, measure = build(work, args.tool)
        data_folder = pathlib.Path(args.data) if args.data else work / "data"
        data_folder.mkdir(parents=True, exist_ok=True)
        data = DataFiles(data_folder.resolve(), args.points, args.big_points, args.side,
                         keep=bool(args.data), fill_side=args.fill_side)
        bench = Bench(tool, baseline, measure, data, work,
                      pathlib.Path(args.against).resolve() if args.against else None,
                      args.also_one_thread)
        for name in cases:
            summaries.append(run_case(bench, name, args, summaries))

    summary_table(summaries, args.points)
    bad = [s["name"] for s in summaries if s["state"] in ("failed", "differs")]
    if bad:
        print("failed or differing: " + " ".join(bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
