#!/usr/bin/env python3
"""CSV import: vakrun --import-csv beside Python's csv module reading the
same file, at 5 MB and 50 MB (or the sizes given).

    bench_csv_import.py VAKRUN [--sizes 5,50] [--repeat 3] [--dir DIR]

The file has a numeric id, a code with leading zeros, a name, a quoted text
with a separator in it and a decimal number per row.  Each side runs
--repeat times; the fastest run counts, which a busy machine disturbs least.
vakrun's time is the whole process (start-up, the module's load, both
passes over the file and the data set written and flushed); Python's is
csv.reader over the file, every field of every row taken.
"""
import argparse
import csv
import os
import subprocess
import sys
import tempfile
import time


def write_csv(path, megabytes):
    target = megabytes * 1_000_000
    with open(path, "w", newline="") as f:
        f.write("id,code,name,note,amount\n")
        size, i = 0, 0
        while size < target:
            row = f'{i},{i % 1000:05d},name{i % 977},"text, number {i}",{i * 0.25:.2f}\n'
            f.write(row)
            size += len(row)
            i += 1
    return i


def best(times):
    return min(times)


def time_vakrun(vakrun, csv_path, lib, repeat):
    runs = []
    for _ in range(repeat):
        start = time.perf_counter()
        subprocess.run([vakrun, "--lib", f"b={lib}", "--import-csv", f"b.rows={csv_path}"], check=True)
        runs.append(time.perf_counter() - start)
    return best(runs)


def time_python(csv_path, repeat):
    runs = []
    for _ in range(repeat):
        start = time.perf_counter()
        with open(csv_path, newline="") as f:
            for row in csv.reader(f):
                pass
        runs.append(time.perf_counter() - start)
    return best(runs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("vakrun")
    parser.add_argument("--sizes", default="5,50", help="file sizes in MB, comma-separated")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--dir", default=None, help="where the files go (default: a temporary directory)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(dir=args.dir) as work:
        lib = os.path.join(work, "lib")
        os.mkdir(lib)
        print(f"{'size':>6} {'rows':>9} {'vakrun --import-csv':>20} {'python csv':>11} {'ratio':>6}")
        for mb in (int(s) for s in args.sizes.split(",")):
            path = os.path.join(work, f"rows{mb}.csv")
            rows = write_csv(path, mb)
            ours = time_vakrun(args.vakrun, path, lib, args.repeat)
            theirs = time_python(path, args.repeat)
            print(f"{mb:>4}MB {rows:>9} {ours:>19.3f}s {theirs:>10.3f}s {ours / theirs:>6.2f}")
            os.remove(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
