#!/usr/bin/env python3
"""Throughput and memory of casegen against dd writing the same bytes.

Builds casegen in Release (or takes the one given with --casegen), then runs
each workload on 1 core, 2 cores and every core this process may use, on
tmpfs and, with --disk, in a directory on disk. casegen and dd run in turn
on each core set, round by round, each into a directory emptied beforehand
(the emptying is not timed); the table shows the median wall time of each,
the median of the ratios within a round, casegen on 2 and on every core
against casegen on 1 core in the same round (in the rows "N cores / 1",
beside dd's own ratio, which a program of one thread gets from the core set
alone), and the peak memory of
casegen from a run of its own (`/usr/bin/time -f %M`). Then `casegen
--check` of a set in place against cmp of the same files with a copy of
them, both from the page cache. And the random family's kernel alone, each
path in the cache with no I/O, beside the whole program with its writes
made free (a preloaded write() that returns at once): the floor of a random
case's time on one core. And `casegen --progress` against casegen alone.

The set rows (`--only set`) write whole sets: W1, one case of 2e7 values in
each family, and a problem's set of ten sizes in each family, each against
one dd writing the set's bytes into one file and against as many dd
processes at once as cores writing files of the set's files' sizes; then
the check of each set in place against cmp of each file in turn with a
stored copy; on 1, 2, 3 and all cores, in rounds as above. They need room
for a set and its copy (2.5 GiB), checked before anything runs, so on tmpfs
they never use --dir: they use --tmpfs DIR, or as root a tmpfs of 2.5 GiB
mounted for them and unmounted at the end.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

LARGE = 20_000_000
WORKLOADS = [
    ("random 2e7", [1, 0, LARGE, 0]),
    ("all three 2e7 each", [1, LARGE, LARGE, LARGE]),
    ("random 1e6", [1, 0, 1_000_000, 0]),
    ("constant 2e7", [1, LARGE, 0, 0]),
    ("single-peak 2e7", [1, 0, 0, LARGE]),
]
SMALL = [20000] + [10] * 60000
MEMORY = [("1e8 values", [1, 0, 100_000_000, 0]), ("1e6 values", [1, 0, 1_000_000, 0])]
TIME = "/usr/bin/time"


def build(build_dir):
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", "casegen", "files_baseline",
                    "kernel_bench", "free_writes", "ranged_read"], check=True,
                   stdout=subprocess.DEVNULL)
    bench = os.path.join(build_dir, "bench")
    return (os.path.join(build_dir, "casegen"), os.path.join(bench, "files_baseline"),
            os.path.join(bench, "kernel_bench"), os.path.join(bench, "libfree_writes.so"))


def core_sets():
    """1 core, 2 cores and all of them, from the cores this process may use."""
    cores = sorted(os.sched_getaffinity(0))
    sets = [("1 core", cores[:1])]
    if len(cores) >= 2:
        sets.append(("2 cores", cores[:2]))
    if len(cores) > 2:
        sets.append((f"{len(cores)} cores", cores))
    return sets


def clear(work):
    """Empties the work directory, and lets the disk settle, so that no run
    pays for the write-back of the one before."""
    for name in os.listdir(work):
        os.unlink(os.path.join(work, name))
    os.sync()


def timed(argv, work, cores, input_path=None, empty=True, stderr=None, stdout=None):
    """Runs argv in the work directory, emptied first unless told not to, on
    the given cores; returns its wall time in seconds."""
    if empty:
        clear(work)
    with open(input_path or os.devnull, "rb") as stdin:
        start = time.perf_counter()
        status = subprocess.run(argv, cwd=work, stdin=stdin, stderr=stderr, stdout=stdout,
                                preexec_fn=lambda: os.sched_setaffinity(0, cores)).returncode
        seconds = time.perf_counter() - start
    if status != 0:
        sys.exit(f"bench: {argv[0]} failed with status {status}")
    return seconds


def peak_memory(argv, work, cores, input_path):
    """Peak resident memory in KiB, from GNU time: a child forked by this
    script would count the script's own memory as well."""
    clear(work)
    return peak_memory_in_place(argv, work, cores, input_path)


def written(work):
    return sum(os.path.getsize(os.path.join(work, n)) for n in os.listdir(work))


def write_input(numbers, scratch):
    path = os.path.join(scratch, "input")
    with open(path, "w") as f:
        f.write(" ".join(map(str, numbers)) + "\n")
    return path


def dd(total, work):
    return ["dd", "if=/dev/zero", f"of={os.path.join(work, 'dd.out')}", "bs=1M",
            f"count={total}", "iflag=count_bytes", "status=none"]


def pairs(a, b, runs):
    """Runs a() and b() in turn; their median times and the median ratio."""
    ours, theirs, ratios = [], [], []
    for _ in range(runs):
        x, y = a(), b()
        ours.append(x)
        theirs.append(y)
        ratios.append(x / y)
    return statistics.median(ours), statistics.median(theirs), statistics.median(ratios)


def rounds(commands, runs):
    """Runs each command once a round, in turn, for `runs` rounds; each one's
    times."""
    times = [[] for _ in commands]
    for _ in range(runs):
        for k, command in enumerate(commands):
            times[k].append(command())
    return times


def paired(x, y):
    """The median of the ratios of two commands' times, round by round."""
    return statistics.median(a / b for a, b in zip(x, y))


def throughput(casegen, place, work, scratch, runs, names):
    print(f"\n{place}: casegen against dd, same bytes, median of {runs} rounds; in each round "
          f"casegen and dd on every core set in turn")
    print(f"{'workload':20} {'cores':9} {'bytes':>11} {'casegen s':>10} {'dd s':>8} {'ratio':>6} "
          f"{'MB/s':>6} {'peak KiB':>9}")
    for name, numbers in WORKLOADS:
        if names and name not in names:
            continue
        source = write_input(numbers, scratch)
        sets = core_sets()
        peaks, commands = [], []
        for _, cores in sets:
            peaks.append(peak_memory([casegen], work, cores, source))
            total = written(work)
            commands.append(lambda cores=cores: timed([casegen], work, cores, source))
            commands.append(lambda cores=cores, total=total: timed(dd(total, work), work, cores))
        times = rounds(commands, runs)
        for k, (label, _) in enumerate(sets):
            ours, theirs = times[2 * k], times[2 * k + 1]
            a = statistics.median(ours)
            print(f"{name:20} {label:9} {total:>11} {a:>10.4f} {statistics.median(theirs):>8.4f} "
                  f"{paired(ours, theirs):>6.2f} {total / a / 1e6:>6.0f} {peaks[k]:>9}")
        # More cores are never to be slower than one: casegen's time on each
        # core set against its time on one core in the same round, and dd's
        # against its own, which shows what the core set alone costs a
        # program of one thread.
        for k, (label, _) in enumerate(sets[1:], start=1):
            print(f"{name:20} {label + ' / 1':9} {'':>11} {paired(times[2 * k], times[0]):>10.2f} "
                  f"{paired(times[2 * k + 1], times[1]):>8.2f}", flush=True)


CHECKED = ("all three 2e7 each", [1, LARGE, LARGE, LARGE])


def checks(casegen, place, work, scratch, runs):
    """casegen --check of a set in place against cmp of each file with a copy."""
    name, numbers = CHECKED
    source = write_input(numbers, scratch)
    timed([casegen], work, core_sets()[-1][1], source)
    copy = work + ".copy"
    shutil.rmtree(copy, ignore_errors=True)
    shutil.copytree(work, copy)
    files = " ".join(sorted(os.listdir(work)))
    cmp = ["sh", "-c", f'for f in {files}; do cmp -s "$f" "{copy}/$f" || exit 1; done']
    print(f"\n{place}: casegen --check against cmp with a copy, {name}, median of {runs} pairs")
    print(f"{'cores':9} {'bytes':>11} {'check s':>10} {'cmp s':>8} {'ratio':>6} {'MB/s':>6}")
    try:
        for label, cores in core_sets():
            a, b, ratio = pairs(
                lambda: timed([casegen, "--check"], work, cores, source, empty=False),
                lambda: timed(cmp, work, cores, empty=False), runs)
            total = written(work)
            print(f"{label:9} {total:>11} {a:>10.4f} {b:>8.4f} {ratio:>6.2f} "
                  f"{total / a / 1e6:>6.0f}", flush=True)
    finally:
        shutil.rmtree(copy, ignore_errors=True)


PROGRESSED = [("random 2e7", [1, 0, LARGE, 0]), ("60000 small files", SMALL)]


def progress(casegen, place, work, scratch, runs):
    """casegen --progress, its line sent to a pipe, against casegen alone:
    what the line costs when asked for. Without it there is no thread, and
    the run pays a counter's update per block written."""
    print(f"\n{place}: casegen --progress against casegen alone, median of {runs} pairs")
    print(f"{'workload':20} {'cores':9} {'progress s':>10} {'alone s':>8} {'ratio':>6}")
    for name, numbers in PROGRESSED:
        source = write_input(numbers, scratch)
        for label, cores in core_sets():
            a, b, ratio = pairs(
                lambda: timed([casegen, "--progress"], work, cores, source,
                              stderr=subprocess.PIPE),
                lambda: timed([casegen], work, cores, source, stderr=subprocess.PIPE), runs)
            print(f"{name:20} {label:9} {a:>10.4f} {b:>8.4f} {ratio:>6.2f}", flush=True)


def small_files(casegen, baseline, work, scratch, runs, against=None):
    """60,000 small cases from a file against a create loop of its own (as
    many threads as cores, each taking every so many cases), into an empty
    directory and over the older set of the same names; and, given
    --against, another casegen in the same rounds."""
    source = write_input(SMALL, scratch)
    files = 2 * (len(SMALL) - 1)
    print(f"\n{files} small files (cases of size 10, from a file) against a create loop "
          f"(open O_CREAT|O_TRUNC, write, close) on as many threads as cores, median of "
          f"{runs} rounds, us per file" + (f"; against {against}" if against else ""))
    print(f"{'cores':9} {'how':10} {'casegen':>8} {'loop':>7} {'ratio':>6}" +
          (f" {'against':>8} {'ratio':>6}" if against else ""))
    sets = core_sets()
    for how, empty in (("new", True), ("replacing", False)):
        commands = []
        for _, cores in sets:
            commands.append(lambda cores=cores: timed([casegen, source], work, cores,
                                                      empty=empty))
            commands.append(lambda cores=cores: timed(
                [baseline, str(SMALL[0]), str(len(cores))], work, cores, empty=empty))
            if against:
                commands.append(lambda cores=cores: timed([against, source], work, cores,
                                                          empty=empty))
        if not empty:
            timed([casegen, source], work, sets[0][1])
        times = rounds(commands, runs)
        width = 3 if against else 2
        for k, (label, _) in enumerate(sets):
            ours, loop = times[width * k], times[width * k + 1]
            line = (f"{label:9} {how:10} {statistics.median(ours) * 1e6 / files:>8.2f} "
                    f"{statistics.median(loop) * 1e6 / files:>7.2f} {paired(ours, loop):>6.2f}")
            if against:
                other = times[width * k + 2]
                line += (f" {statistics.median(other) * 1e6 / files:>8.2f} "
                         f"{paired(ours, other):>6.2f}")
            print(line, flush=True)
        # More cores against one, in the same round.
        for k, (label, _) in enumerate(sets[1:], start=1):
            line = (f"{label + ' / 1':9} {how:10} {paired(times[width * k], times[0]):>8.2f} "
                    f"{paired(times[width * k + 1], times[1]):>7.2f}")
            if against:
                line += f" {'':>6} {paired(times[width * k + 2], times[2]):>8.2f}"
            print(line, flush=True)


def replaced_sets(casegen, place, parent, scratch, runs, against=None):
    """A set from a file written over an older copy of itself against the
    same set written into an empty directory, in the same rounds; given
    --against, another casegen's two beside them."""
    work = tempfile.mkdtemp(prefix="casegen-bench-replaced-", dir=os.path.abspath(parent))
    try:
        print(f"\n{place}: a set replaced against written anew, median of {runs} rounds"
              + (f"; against {against}" if against else ""))
        print(f"{'set':16} {'cores':9} {'anew s':>8} {'over s':>8} {'ratio':>6}" +
              (f" {'anew s':>8} {'over s':>8} {'ratio':>6} {'over/over':>9}" if against else ""))
        for name, numbers in SETS:
            source = write_input(numbers, scratch)
            for label, cores in core_sets():
                programs = [casegen] + ([against] if against else [])
                commands = []
                for program in programs:
                    commands.append(lambda p=program, cores=cores: timed([p, source], work, cores))
                    commands.append(lambda p=program, cores=cores: timed([p, source], work, cores,
                                                                         empty=False))
                times = rounds(commands, runs)
                line = (f"{name:16} {label:9} {statistics.median(times[0]):>8.4f} "
                        f"{statistics.median(times[1]):>8.4f} {paired(times[1], times[0]):>6.2f}")
                if against:
                    line += (f" {statistics.median(times[2]):>8.4f} "
                             f"{statistics.median(times[3]):>8.4f} "
                             f"{paired(times[3], times[2]):>6.2f} "
                             f"{paired(times[1], times[3]):>9.2f}")
                print(line, flush=True)
        clear(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


PLANNED = 3_000_000


def plan(casegen, work, scratch, runs):
    """The plan a run from a file makes before its first byte: every size
    read, every name looked at. Alone over 3e6 sizes (a dry run, which
    writes nothing), then beside the write of the small files' set, into an
    empty directory and over the set itself."""
    cores = core_sets()[0][1]
    quiet = subprocess.DEVNULL
    many = write_input([PLANNED // 3] + [10] * PLANNED, scratch)
    alone = statistics.median(timed([casegen, "--dry-run"], work, cores, many, stdout=quiet)
                              for _ in range(max(3, runs // 4)))
    print(f"\nthe plan on 1 core: {PLANNED} sizes in {alone:.3f} s, "
          f"{alone * 1e9 / PLANNED:.0f} ns a size", flush=True)
    source = write_input(SMALL, scratch)
    cases = len(SMALL) - 1
    for label, empty in (("into an empty directory", True), ("over the set", False)):
        timed([casegen], work, cores, source)
        a, b, ratio = pairs(lambda: timed([casegen, "--dry-run"], work, cores, source,
                                          empty=empty, stdout=quiet),
                            lambda: timed([casegen], work, cores, source, empty=empty), runs)
        print(f"{cases} cases of size 10 {label}: the plan {a * 1e6 / cases:.2f} us a case, "
              f"the run {b * 1e6 / cases:.2f} us a case, plan / run {ratio:.3f}", flush=True)


def kernel(casegen, kernel_bench, free_writes, work, scratch, runs):
    """The kernel alone on one core, then the whole program with free writes."""
    cores = core_sets()[0][1]
    print(f"\nthe random family's kernel on 1 core (core {cores[0]})", flush=True)
    subprocess.run([kernel_bench, str(max(runs, 3))], check=True,
                   preexec_fn=lambda: os.sched_setaffinity(0, cores))
    name, numbers = WORKLOADS[0]
    source = write_input(numbers, scratch)
    env = dict(os.environ, LD_PRELOAD=free_writes)
    times = []
    # The child inherits this script's core, set here: a preexec_fn would
    # make Python fork the whole script, at a cost near the floor itself.
    own = os.sched_getaffinity(0)
    os.sched_setaffinity(0, cores)
    try:
        for _ in range(runs):
            clear(work)
            with open(source, "rb") as stdin:
                start = time.perf_counter()
                status = subprocess.run([casegen], cwd=work, stdin=stdin, env=env).returncode
                times.append(time.perf_counter() - start)
            if status != 0:
                sys.exit(f"bench: {casegen} with free writes failed with status {status}")
    finally:
        os.sched_setaffinity(0, own)
    seconds = statistics.median(times)
    print(f"\nthe whole program, {name}, writes made free, 1 core, median of {runs}: "
          f"{seconds * 1e3:.1f} ms, {seconds * 1e9 / LARGE:.2f} ns per value", flush=True)


def memory(casegen, work, scratch):
    print("\npeak memory of one random case, on every core")
    cores = core_sets()[-1][1]
    for name, numbers in MEMORY:
        source = write_input(numbers, scratch)
        rss = peak_memory([casegen], work, cores, source)
        print(f"{name:12} {written(work):>11} bytes, peak {rss} KiB", flush=True)


# A problem's set, as its setter gives it: ten sizes a family, from small
# to the largest case, each the same in the three families (about 1.3 GB).
SET_SIZES = [100_000, 200_000, 500_000, 1_000_000, 2_000_000, 4_000_000, 6_000_000,
             8_000_000, 10_000_000, LARGE]
SETS = [("W1, 2e7 each", [1, LARGE, LARGE, LARGE]), ("set of 10 each", [10] + SET_SIZES * 3)]
# The set and its stored copy for cmp stand side by side during its check
# (2.54 GB), with a little to spare.
SET_ROOM = 5 << 29


def set_core_sets():
    """1, 2 and 3 cores and all of them, from the cores this process may
    use: a set's cases can go side by side on each core given."""
    cores = sorted(os.sched_getaffinity(0))
    counts = sorted({c for c in (1, 2, 3, len(cores)) if c <= len(cores)})
    return [(f"{c} core" if c == 1 else f"{c} cores", cores[:c]) for c in counts]


def free_bytes(path):
    st = os.statvfs(path)
    return st.f_bavail * st.f_frsize


def available_memory():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0


def room_for_sets(path, place):
    """Refuses a directory that cannot hold a set and its copy, before
    anything is measured: the machine may be shared, and a full file system
    would fail others' work as well as this run."""
    if free_bytes(path) < SET_ROOM:
        sys.exit(f"bench: {place} {path}: the set rows need {SET_ROOM >> 20} MiB free, "
                 f"{free_bytes(path) >> 20} MiB are")


def sets_tmpfs(given):
    """The tmpfs of the set rows, and whether this script mounted it: the
    one given, checked to be a tmpfs with room, or else, as root, one
    mounted here and limited to the room the rows need, so that they can
    never fill /dev/shm or the memory of a shared machine. None where
    neither can be had."""
    if given:
        kind = subprocess.run(["stat", "-f", "-c", "%T", given], capture_output=True,
                              text=True).stdout.strip()
        if kind != "tmpfs":
            sys.exit(f"bench: --tmpfs {given}: not a tmpfs ({kind or 'cannot stat it'})")
        room_for_sets(given, "--tmpfs")
        return given, False
    if os.geteuid() != 0:
        return None, False
    if available_memory() < 2 * SET_ROOM:
        sys.exit(f"bench: the set rows' tmpfs needs {SET_ROOM >> 20} MiB of memory, and as "
                 f"much to spare; {available_memory() >> 20} MiB are available (or give --tmpfs)")
    mount = tempfile.mkdtemp(prefix="casegen-bench-tmpfs-")
    if subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={SET_ROOM},mode=0700",
                       "casegen-bench", mount]).returncode != 0:
        os.rmdir(mount)
        sys.exit("bench: cannot mount the set rows' tmpfs (or give --tmpfs)")
    return mount, True


def unmount(mount):
    subprocess.run(["umount", mount], check=True)
    os.rmdir(mount)


def dd_files(sizes, scratch):
    """The list of the files that the dd processes write, one a line, for
    xargs: each of one of the set's files' byte counts, the largest first,
    so that the last one does not run alone."""
    listing = os.path.join(scratch, "dd-files")
    with open(listing, "w") as f:
        for k, size in enumerate(sorted(sizes, reverse=True)):
            f.write(f"of=dd.{k} count={size}\n")
    return listing


def parallel_dd(cores):
    """As many dd processes at once as cores, each started by xargs as a
    place frees, from the list on its standard input."""
    return ["xargs", "-P", str(len(cores)), "-L", "1", "dd", "if=/dev/zero", "bs=1M",
            "iflag=count_bytes", "status=none"]


def peak_memory_in_place(argv, work, cores, input_path):
    """Peak resident memory in KiB of a run in the directory as it is (a
    check), from GNU time."""
    report = os.path.join(work, "..", os.path.basename(work) + ".time")
    with open(input_path, "rb") as stdin:
        subprocess.run([TIME, "-f", "%M", "-o", report] + argv, cwd=work, stdin=stdin, check=True,
                       preexec_fn=lambda: os.sched_setaffinity(0, cores))
    with open(report) as f:
        kib = int(f.read().split()[-1])
    os.unlink(report)
    return kib


def set_writes(casegen, place, work, scratch, runs):
    """Whole sets against one dd writing their bytes into one file, and
    against as many dd processes at once as cores writing their files."""
    sets = set_core_sets()
    print(f"\n{place}: sets, casegen against dd of the same bytes into one file and against "
          f"one dd per core at once writing the same files, median of {runs} rounds; in each "
          f"round the three on every core set in turn")
    print(f"{'set':16} {'cores':12} {'bytes':>11} {'casegen s':>10} {'dd s':>8} {'ratio':>6} "
          f"{'par dd s':>9} {'ratio':>6} {'MB/s':>6} {'peak KiB':>9}")
    for name, numbers in SETS:
        source = write_input(numbers, scratch)
        peaks = [peak_memory([casegen], work, cores, source) for _, cores in sets]
        sizes = [os.path.getsize(os.path.join(work, n)) for n in os.listdir(work)]
        total = sum(sizes)
        listing = dd_files(sizes, scratch)
        commands = []
        for _, cores in sets:
            commands += [lambda cores=cores: timed([casegen], work, cores, source),
                         lambda cores=cores: timed(dd(total, work), work, cores),
                         lambda cores=cores: timed(parallel_dd(cores), work, cores, listing)]
        times = rounds(commands, runs)
        for k, (label, _) in enumerate(sets):
            ours, one, each = times[3 * k:3 * k + 3]
            a = statistics.median(ours)
            print(f"{name:16} {label:12} {total:>11} {a:>10.4f} {statistics.median(one):>8.4f} "
                  f"{paired(ours, one):>6.2f} {statistics.median(each):>9.4f} "
                  f"{paired(ours, each):>6.2f} {total / a / 1e6:>6.0f} {peaks[k]:>9}")
        # Each on more cores against itself on one core, in the same round:
        # the dd processes at once show what the file system gives several
        # writers, one dd what the core set costs one thread.
        for k, (label, _) in enumerate(sets[1:], start=1):
            print(f"{name:16} {label + ' / 1':12} {'':>11} "
                  f"{paired(times[3 * k], times[0]):>10.2f} "
                  f"{paired(times[3 * k + 1], times[1]):>8.2f} {'':>6} "
                  f"{paired(times[3 * k + 2], times[2]):>9.2f}", flush=True)


def set_checks(casegen, place, work, scratch, runs):
    """casegen --check of each set in place against cmp of each of its files
    in turn with a stored copy, both from the page cache."""
    sets = set_core_sets()
    copy = work + ".copy"
    print(f"\n{place}: sets, casegen --check against cmp of each file in turn with a copy, "
          f"median of {runs} rounds; in each round the two on every core set in turn")
    print(f"{'set':16} {'cores':12} {'bytes':>11} {'check s':>10} {'cmp s':>8} {'ratio':>6} "
          f"{'MB/s':>6} {'peak KiB':>9}")
    for name, numbers in SETS:
        source = write_input(numbers, scratch)
        timed([casegen], work, sets[-1][1], source)
        shutil.rmtree(copy, ignore_errors=True)
        try:
            shutil.copytree(work, copy)
            os.sync()
            files = " ".join(sorted(os.listdir(work)))
            cmp = ["sh", "-c", f'for f in {files}; do cmp -s "$f" "{copy}/$f" || exit 1; done']
            check = [casegen, "--check"]
            peaks = [peak_memory_in_place(check, work, cores, source) for _, cores in sets]
            commands = []
            for _, cores in sets:
                commands += [lambda cores=cores: timed(check, work, cores, source, empty=False),
                             lambda cores=cores: timed(cmp, work, cores, empty=False)]
            times = rounds(commands, runs)
        finally:
            shutil.rmtree(copy, ignore_errors=True)
        total = written(work)
        for k, (label, _) in enumerate(sets):
            ours, theirs = times[2 * k], times[2 * k + 1]
            a = statistics.median(ours)
            print(f"{name:16} {label:12} {total:>11} {a:>10.4f} {statistics.median(theirs):>8.4f} "
                  f"{paired(ours, theirs):>6.2f} {total / a / 1e6:>6.0f} {peaks[k]:>9}")
        for k, (label, _) in enumerate(sets[1:], start=1):
            print(f"{name:16} {label + ' / 1':12} {'':>11} {paired(times[2 * k], times[0]):>10.2f} "
                  f"{paired(times[2 * k + 1], times[1]):>8.2f}", flush=True)
    clear(work)


def ranged_core_sets():
    """3 and 4 cores and all of them, where this process may use so many: a
    check spreads a large case over every core given."""
    cores = sorted(os.sched_getaffinity(0))
    counts = sorted({c for c in (3, 4, len(cores)) if c <= len(cores)})
    return [(f"{c} cores", cores[:c]) for c in counts]


def ranged_checks(casegen, ranged, place, work, scratch, runs, against=None):
    """casegen --check of each set in place against the ranged read floor,
    bench/ranged_read: each file read whole in ranges, on as many threads
    as cores, with nothing done with its bytes; and against another build's
    check in the same rounds, where one is given. The peak memory beside the
    most a check may take, 4 MiB and 1 MiB a lane."""
    sets = ranged_core_sets()
    print(f"\n{place}: sets, casegen --check against a ranged read of the same files on as many "
          f"threads as cores, median of {runs} rounds" +
          (f"; and against {against}, in the same rounds" if against else ""))
    print(f"{'set':16} {'cores':9} {'bytes':>11} {'check s':>9} {'floor s':>8} {'ratio':>6} "
          f"{'other s':>8} {'ratio':>6} {'peak KiB':>9} {'most KiB':>9}")
    for name, numbers in SETS:
        source = write_input(numbers, scratch)
        timed([casegen], work, sets[-1][1], source)
        files = sorted(os.listdir(work))
        check = [casegen, "--check"]
        other = [against, "--check"] if against else None
        peaks = [peak_memory_in_place(check, work, cores, source) for _, cores in sets]
        commands = []
        for _, cores in sets:
            floor = [ranged, str(len(cores))] + files
            commands += [lambda cores=cores: timed(check, work, cores, source, empty=False),
                         lambda cores=cores, floor=floor: timed(floor, work, cores, empty=False)]
            if other:
                commands.append(lambda cores=cores: timed(other, work, cores, source, empty=False))
        times = rounds(commands, runs)
        step = 3 if other else 2
        total = written(work)
        for k, (label, cores) in enumerate(sets):
            ours, floor = times[step * k], times[step * k + 1]
            theirs = f"{statistics.median(times[step * k + 2]):>8.4f} " \
                     f"{paired(ours, times[step * k + 2]):>6.2f}" if other else f"{'':>8} {'':>6}"
            print(f"{name:16} {label:9} {total:>11} {statistics.median(ours):>9.4f} "
                  f"{statistics.median(floor):>8.4f} {paired(ours, floor):>6.2f} {theirs} "
                  f"{peaks[k]:>9} {4096 + 1024 * len(cores):>9}", flush=True)
    clear(work)


def set_rows(casegen, build_dir, place, parent, scratch, runs, only=frozenset(), against=None):
    """The set rows in a directory of their own under parent, removed after;
    only the ranged checks' where `only` names them alone."""
    # Absolute, as the commands run in it name their files from it.
    work = tempfile.mkdtemp(prefix="casegen-bench-sets-", dir=os.path.abspath(parent))
    try:
        if only != {"ranged"}:
            set_writes(casegen, place, work, scratch, runs)
            set_checks(casegen, place, work, scratch, runs)
        ranged_checks(casegen, os.path.join(build_dir, "bench", "ranged_read"), place, work, scratch,
                      runs, against)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", default="/dev/shm", help="tmpfs directory (default: /dev/shm)")
    parser.add_argument("--disk", help="also measure in this directory on disk")
    parser.add_argument("--runs", type=int, default=21, help="rounds of runs (default: 21)")
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"),
                        help="build directory (default: build-bench)")
    parser.add_argument("--casegen", help="measure this casegen instead of building one")
    parser.add_argument("--against", help="another casegen, run in the same rounds as this one "
                                          "in the small-files, replaced-set and ranged rows")
    parser.add_argument("--only", action="append", default=[],
                        help="measure only this workload, or 'check', 'kernel', 'progress', "
                             "'plan', 'set', 'small', 'replaced' or 'ranged' (the checks of "
                             "the sets against a ranged read; may be given again)")
    parser.add_argument("--tmpfs", help="tmpfs directory of the set rows, with 2.5 GiB free "
                                        "(default: a tmpfs of 2.5 GiB that the benchmark mounts "
                                        "itself when run as root, never --dir; without either "
                                        "the set rows run on disk only)")
    args = parser.parse_args()
    for tool in ("cmake", "ninja", "dd", TIME):
        if not shutil.which(tool):
            sys.exit(f"bench: {tool} is missing (Debian packages: cmake ninja-build coreutils time)")

    casegen, baseline, kernel_bench, free_writes = build(args.build)
    if args.casegen:
        casegen = os.path.abspath(args.casegen)
    against = os.path.abspath(args.against) if args.against else None
    scratch = tempfile.mkdtemp(prefix="casegen-bench-input-")
    # Absolute, as the runs change into directories of their own.
    args.dir = os.path.abspath(args.dir)
    args.disk = os.path.abspath(args.disk) if args.disk else None
    places = [("tmpfs", args.dir)] + ([("disk", args.disk)] if args.disk else [])
    works = []
    with_sets = not args.only or "set" in args.only or "ranged" in args.only
    if with_sets and args.disk:
        room_for_sets(args.disk, "--disk")
    sets_dir, mounted = None, False
    print(f"casegen benchmark: {casegen}, {len(os.sched_getaffinity(0))} cores may be used")
    try:
        if with_sets:
            sets_dir, mounted = sets_tmpfs(args.tmpfs)
            if not sets_dir:
                if set(args.only) & {"set", "ranged"} and not args.disk:
                    sys.exit("bench: the set rows need --tmpfs DIR or --disk DIR, or root to "
                             "mount a tmpfs")
                print("the set rows skip tmpfs: no --tmpfs given, and not root to mount one")
        for place, parent in places:
            work = tempfile.mkdtemp(prefix="casegen-bench-", dir=parent)
            works.append(work)
            rows = {"check", "kernel", "progress", "set", "plan", "small", "replaced", "ranged"}
            if not args.only or set(args.only) - rows:
                throughput(casegen, place, work, scratch, args.runs, args.only)
            if not args.only or "check" in args.only:
                checks(casegen, place, work, scratch, args.runs)
            if not args.only or "progress" in args.only:
                progress(casegen, place, work, scratch, args.runs)
            sets_parent = sets_dir if place == "tmpfs" else parent
            if with_sets and sets_parent:
                only = set(args.only) & {"set", "ranged"} if args.only else set()
                set_rows(casegen, args.build, place, sets_parent, scratch, args.runs, only,
                         os.path.abspath(args.against) if args.against else None)
            if "replaced" in args.only:
                replaced_sets(casegen, place, sets_parent or parent, scratch, args.runs, against)
            if "small" in args.only:
                small_files(casegen, baseline, work, scratch, args.runs, against)
        if not args.only or "kernel" in args.only:
            kernel(casegen, kernel_bench, free_writes, works[0], scratch, args.runs)
        if not args.only or "plan" in args.only:
            plan(casegen, works[0], scratch, args.runs)
        if not args.only:
            small_files(casegen, baseline, works[0], scratch, args.runs, against)
            memory(casegen, works[0], scratch)
    finally:
        for work in works:
            shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(scratch, ignore_errors=True)
        if mounted:
            unmount(sets_dir)


if __name__ == "__main__":
    main()
