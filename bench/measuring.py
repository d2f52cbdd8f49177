"""What every case of bench/run.py shares: building the programs, the point
lists, one measured run, runs in alternation, and the busy loop."""
import contextlib
import os
import pathlib
import re
import shlex
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
BENCH = ROOT / "bench"
SCALE = "1.5"
ONE_THREAD = ["--threads", "1"]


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
                      "spellings": ("spellings", points, side),
                      "xyz": ("xyz", points, side), "xyz-e18": ("xyz-e18", points, side),
                      "big": ("clean", big_points, side),
                      "fill-random": ("fill-random", fill_side * fill_side // 2, fill_side),
                      "fill-holes": ("fill-holes", fill_side * fill_side // 2, fill_side),
                      "grid": ("grid", fill_side * fill_side, fill_side)}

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


def case_folders(work, name, whos, path):
    """A fresh folder for each program of a case, whose hmapASCII.txt is the
    point list at path (none when path is None)."""
    folders = {}
    for i, who in enumerate(whos):
        folders[who] = work / name / ("run%d" % i)
        folders[who].mkdir(parents=True)
        if path is not None:
            (folders[who] / "hmapASCII.txt").symlink_to(path)
    return folders


class Timings:
    """The times and peak memory of each command of a case; dropped holds
    the optional commands the tool refused."""

    def __init__(self, commands):
        self.times = {who: [] for who in commands}
        self.memory = {who: 0.0 for who in commands}
        self.dropped = set()

    def ran(self, who):
        return bool(self.times.get(who))

    def median(self, who):
        return statistics.median(self.times[who])

    def show(self, who, width):
        print("   %-*s %s  peak %.1f MiB" % (width, who, spread(self.times[who]),
                                             self.memory[who]))


def alternate(name, measure, runs, commands, folders, stdins=None, optional=()):
    """Runs every command once a round, each round from the next one, for
    runs rounds; returns (timings, None), or (None, summary) when the case
    stops. A command in optional that ends in a usage error (status 2) is
    dropped with a note; any other that names an option the tool lacks
    skips the case, and any other failure fails it."""
    timings = Timings(commands)
    order = list(commands.items())
    for round_index in range(runs):
        # Each round starts with another command, so that none always runs
        # right after the same one: a long run just before can slow the next.
        shift = round_index % len(order)
        for who, command in order[shift:] + order[:shift]:
            if who in timings.dropped:
                continue
            result = run_once(measure, command, folders[who], (stdins or {}).get(who, b""))
            if result.status == 2 and who in optional:
                print("   skipped %s: %s" % (who, (result.stderr.strip().splitlines() or [""])[0]))
                timings.dropped.add(who)
                continue
            lacks = lacking_option(result)
            if lacks:
                print("   skipped: the tool lacks %s" % lacks)
                return None, {"name": name, "state": "skipped", "lacks": lacks}
            if result.status != 0:
                message = failure(who, result)
                print("   FAILED: " + message)
                return None, {"name": name, "state": "failed", "why": message}
            timings.times[who].append(result.seconds)
            timings.memory[who] = max(timings.memory[who], result.mib)
    return timings, None


@contextlib.contextmanager
def busy_loop():
    """One single-threaded busy loop, at nice 0 when this script is, free to
    run on any core, for as long as the block runs. It is killed when the
    block ends however it ends, and ends by itself when this script dies."""
    # The loop looks at its parent every few million steps: a loop whose
    # parent was killed must not keep a shared machine busy.
    program = ("import os\nparent = os.getppid()\nwhile os.getppid() == parent:\n"
               "    for _ in range(2000000): pass\n")
    loop = subprocess.Popen([sys.executable, "-c", program])
    try:
        with contextlib.suppress(OSError):
            os.sched_setaffinity(loop.pid, range(os.cpu_count()))
        yield loop
    finally:
        loop.kill()
        loop.wait()
