#!/usr/bin/env python3
"""Throughput and memory of casegen against dd writing the same bytes.

Builds casegen in Release, then runs each workload in a fresh directory
(tmpfs by default, so that the page cache and not disk writeback is the
limit). casegen and dd run alternately, run by run, and the table shows
median wall times. Peak memory is the maximum resident set that
`/usr/bin/time -f %M` reports, from a run of its own.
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
THROUGHPUT = [
    ("W1 all three families", [1, LARGE, LARGE, LARGE]),
    ("W1 constant alone", [1, LARGE, 0, 0]),
    ("W1 random alone", [1, 0, LARGE, 0]),
    ("W1 single-peak alone", [1, 0, 0, LARGE]),
]
SMALL = [20000] + [10] * 60000
TIME = "/usr/bin/time"
MEMORY = [("W3 1e8 values", [1, 100_000_000, 0, 0]), ("W3 1e6 values", [1, 1_000_000, 0, 0])]


def build(build_dir):
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", "casegen", "files_baseline"],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "casegen"), os.path.join(build_dir, "bench", "files_baseline")


def clear(work):
    for name in os.listdir(work):
        os.unlink(os.path.join(work, name))


def timed(argv, work, input_path=None):
    """Runs argv in work; returns its wall time in seconds."""
    with open(input_path or os.devnull, "rb") as stdin:
        start = time.perf_counter()
        status = subprocess.run(argv, cwd=work, stdin=stdin).returncode
        seconds = time.perf_counter() - start
    if status != 0:
        sys.exit(f"bench: {argv[0]} failed with status {status}")
    return seconds


def peak_memory(argv, work, input_path):
    """Peak resident memory in KiB, from GNU time: a child forked by this
    script would count the script's own memory as well."""
    report = os.path.join(work, "..", os.path.basename(work) + ".time")
    with open(input_path, "rb") as stdin:
        subprocess.run([TIME, "-f", "%M", "-o", report] + argv, cwd=work, stdin=stdin, check=True)
    with open(report) as f:
        kib = int(f.read().split()[-1])
    os.unlink(report)
    return kib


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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", default="/dev/shm", help="where to write (default: /dev/shm)")
    parser.add_argument("--runs", type=int, default=7, help="runs of each program (default: 7)")
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"),
                        help="build directory (default: build-bench)")
    args = parser.parse_args()
    for tool in ("cmake", "ninja", "dd", TIME):
        if not shutil.which(tool):
            sys.exit(f"bench: {tool} is missing (Debian packages: cmake ninja-build coreutils time)")

    casegen, baseline = build(args.build)
    scratch = tempfile.mkdtemp(prefix="casegen-bench-input-")
    work = tempfile.mkdtemp(prefix="casegen-bench-", dir=args.dir)
    print(f"casegen benchmark in {args.dir}, {len(os.sched_getaffinity(0))} cores, median of {args.runs} runs\n")
    try:
        print(f"{'workload':24} {'bytes':>11} {'casegen s':>10} {'dd s':>8} {'ratio':>6} "
              f"{'MB/s':>7} {'peak KiB':>9}")
        for name, numbers in THROUGHPUT:
            source = write_input(numbers, scratch)
            clear(work)
            peak = peak_memory([casegen], work, source)
            total = written(work)
            ours, theirs = [], []
            for _ in range(args.runs):
                clear(work)
                ours.append(timed([casegen], work, source))
                clear(work)
                theirs.append(timed(dd(total, work), work))
            a, b = statistics.median(ours), statistics.median(theirs)
            print(f"{name:24} {total:>11} {a:>10.4f} {b:>8.4f} {a / b:>6.2f} "
                  f"{total / a / 1e6:>7.0f} {peak:>9}")

        source = write_input(SMALL, scratch)
        files = 2 * (len(SMALL) - 1)
        ours, base = [], []
        for _ in range(args.runs):
            clear(work)
            ours.append(timed([casegen], work, source))
            clear(work)
            base.append(timed([baseline, str(SMALL[0])], work))
        a, b = statistics.median(ours), statistics.median(base)
        print(f"\nW2 {files} small files: casegen {a * 1e6 / files:.2f} us per file, "
              f"bare open/write/close {b * 1e6 / files:.2f} us per file, ratio {a / b:.2f}")

        print()
        for name, numbers in MEMORY:
            source = write_input(numbers, scratch)
            clear(work)
            rss = peak_memory([casegen], work, source)
            print(f"{name:24} {written(work):>11} bytes, peak {rss} KiB")
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
