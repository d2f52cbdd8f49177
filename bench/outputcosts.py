"""The outputs case of bench/run.py: what writing each output costs, against
the same run stopped after reading."""
import shlex

from measuring import ONE_THREAD, SCALE, alternate, case_folders

# In world mode a run asked for the sidecar alone writes nothing else: it
# reads the points, grids them and stops.
SIDECAR = ["--meta", "m.json"]
STOPPED = "stopped"
TEXT_MAP = "text map"
OUTPUTS = ((TEXT_MAP, ["-o", "hmap.txt"]), ("png", ["--png", "h.png"]),
           ("geotiff", ["--tif", "h.tif"]), ("ascii grid", ["--asc", "h.asc"]),
           ("raw16", ["--raw16", "h.r16"]), ("raw32", ["--raw32", "h.r32"]))
# The outputs the issue holds to at most three times the text map's cost.
HELD_TO_TEXT = ("png", "geotiff", "ascii grid")


def cost_lines(timings, folders, suffix):
    """One line per output written with the threads suffix names."""
    stopped = STOPPED + suffix
    text = TEXT_MAP + suffix
    text_cost = (timings.median(text) - timings.median(stopped)) if timings.ran(text) else None
    lines = []
    for label, options in OUTPUTS:
        who = label + suffix
        if not timings.ran(who):
            continue
        cost = timings.median(who) - timings.median(stopped)
        against = ("%6.2fx the text map's%s" % (
            cost / text_cost, " (the bar: at most 3x)" if label in HELD_TO_TEXT else "")
            if text_cost and text_cost > 0 and label != TEXT_MAP else "")
        size = (folders[who] / options[-1]).stat().st_size
        lines.append(("%-14s %-14s costs %+.3f s  %9.2f MB  peak %6.1f MiB  %s" % (
            "outputs", who, cost, size / 1e6, timings.memory[who], against)).rstrip())
    return lines


def output_costs(bench, path, runs, side):
    """Runs the grid stopped after reading and with each output, in
    alternation; returns a summary dict with one line per output."""
    common = [str(bench.tool), "-s", SCALE, "-q", "--format", "xyz", "--cell", "1",
              "--extent", "0,0,%d,%d" % (side, side)] + SIDECAR
    suffixes = {"": []}
    if bench.one_thread:
        suffixes[" t1"] = ONE_THREAD
    commands = {}
    for suffix, extra in suffixes.items():
        commands[STOPPED + suffix] = common + extra
        for label, options in OUTPUTS:
            commands[label + suffix] = common + extra + options
    folders = case_folders(bench.work, "outputs", commands, path)
    print("\n== outputs: %s (%.0f MB), a %d x %d grid with every cell reached, %d runs each" % (
        path.name, path.stat().st_size / 1e6, side, side, runs))
    print("   %s: %s" % (STOPPED, shlex.join(["hmapconv"] + common[1:])))
    print("   then the same with each of: %s" % ",  ".join(
        shlex.join(options) for _, options in OUTPUTS))
    if bench.one_thread:
        print("   and each of those again with %s (t1)" % shlex.join(ONE_THREAD))
    timings, stopped = alternate("outputs", bench.measure, runs, commands, folders,
                                 optional=set(commands) - {STOPPED})
    if stopped:
        return stopped
    for who in commands:
        if timings.ran(who):
            timings.show(who, 14)
    lines = []
    for suffix in suffixes:
        lines += cost_lines(timings, folders, suffix)
    for line in lines:
        print("   " + line)
    wrote = [STOPPED + suffix for suffix in suffixes
             if (folders[STOPPED + suffix] / "hmap.txt").exists()]
    if wrote:
        why = "the run stopped after reading wrote hmap.txt (%s)" % ", ".join(wrote)
        print("   FAILED: " + why)
        return {"name": "outputs", "state": "failed", "why": why}
    return {"name": "outputs", "state": "variants", "lines": lines}
