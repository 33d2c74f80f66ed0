#!/usr/bin/env python3
"""Runs vak_bench_rng and prints its results as a Markdown table.

For every method and for Next32, Next64 and Uniform: nanoseconds per call
of ours, of the reference engine called the same way and of the reference
engine written in-line into the loop (median of the repetitions, from CPU
time, over the repetitions of all the processes run), and the ratio ours /
reference.  A method whose definition does more
work than its reference gets a second row against the reference changed the
same way.  Repetitions run in random order, so
that a change in the machine's load falls on both sides alike.

    bench/report.py [--bench PATH] [--repetitions N] [--min-time SECONDS]
                    [--processes K] [--filter REGEX] [--json FILE]

--json keeps the benchmark's own JSON output in FILE as well.
"""

import argparse
import json
import os
import platform
import subprocess
import sys

OPERATIONS = ("Next32", "Next64", "Uniform")
DEFAULT_BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                             "build", "linux", "bin", "vak_bench_rng")


def run(bench, repetitions, min_time, pattern, processes):
    """The benchmark's JSON output, the repetitions of every process in one list.

    A process now and then runs a method at two thirds of its usual time for
    all its repetitions (on this shared machine, 1.3 against 1.85 ns for a
    PCG draw); a median over several processes is not moved by one of them.
    """
    command = [bench, "--benchmark_format=json",
               "--benchmark_min_time=%s" % min_time,
               "--benchmark_repetitions=%d" % repetitions,
               "--benchmark_enable_random_interleaving=true"]
    if pattern:
        command.append("--benchmark_filter=%s" % pattern)
    results = None
    for _ in range(processes):
        done = subprocess.run(command, stdout=subprocess.PIPE, check=True)
        one = json.loads(done.stdout)
        if results is None:
            results = one
        else:
            results["benchmarks"].extend(one["benchmarks"])
    return results


def medians(results):
    """{(operation, method, side): nanoseconds per call}, the median repetition."""
    samples = {}
    for entry in results["benchmarks"]:
        if entry.get("run_type") != "iteration":
            continue
        operation, method, side = entry["run_name"].split("/")
        rate = entry.get("items_per_second")
        if rate:
            samples.setdefault((operation, method, side), []).append(1e9 / rate)
    out = {}
    for key, values in samples.items():
        values.sort()
        middle = len(values) // 2
        out[key] = values[middle] if len(values) % 2 else (values[middle - 1] + values[middle]) / 2
    return out


def cpu_model():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def table(results, times):
    context = results.get("context", {})
    measured = {method for operation, method, side in times}
    methods = [m for m in context.get("methods", "").split(",") if m in measured]
    methods += sorted(measured - set(methods))

    head = ["Method", "Reference"]
    for operation in OPERATIONS:
        head += ["%s ours" % operation, "ref", "ratio", "in-line"]
    lines = ["| " + " | ".join(head) + " |",
             "|" + "|".join(["---", "---"] + ["---:"] * (4 * len(OPERATIONS))) + "|"]
    slower = []
    for method in methods:
        # The plain reference, then (if any) a reference changed the way our
        # definition differs from it.
        variants = [("ref", "inline", context.get("ref." + method, ""), method)]
        if "other." + method in context:
            variants.append(("ref-other", "inline-other", context["other." + method],
                             method + " (changed ref)"))
        for ref_side, inline_side, reference, label in variants:
            row = [label if ref_side == "ref" else "", reference or "-"]
            for operation in OPERATIONS:
                ours = times.get((operation, method, "ours"))
                ref = times.get((operation, method, ref_side))
                inline = times.get((operation, method, inline_side))
                row.append("%.2f" % ours if ours is not None else "-")
                row.append("%.2f" % ref if ref is not None else "-")
                if ours is not None and ref is not None:
                    ratio = ours / ref
                    row.append("**%.2f**" % ratio if ratio > 1.0 else "%.2f" % ratio)
                    if ratio > 1.0:
                        slower.append((label, operation, ratio))
                else:
                    row.append("-")
                row.append("%.2f" % inline if inline is not None else "-")
            lines.append("| " + " | ".join(row) + " |")
    return lines, slower


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", default=DEFAULT_BENCH)
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--min-time", default="0.2")
    parser.add_argument("--processes", type=int, default=1)
    parser.add_argument("--filter", default="")
    parser.add_argument("--json", default="")
    args = parser.parse_args()

    results = run(args.bench, args.repetitions, args.min_time, args.filter, args.processes)
    if args.json:
        with open(args.json, "w") as out:
            json.dump(results, out, indent=1)
    times = medians(results)
    lines, slower = table(results, times)

    context = results.get("context", {})
    print("Nanoseconds per call (median of %d repetitions in random order in each of %d "
          "processes, CPU time, min time %s s); ratio = ours / reference; in-line: the "
          "reference engine without the call."
          % (args.repetitions, args.processes, args.min_time))
    print()
    print("\n".join(lines))
    print()
    print("Machine: %s, %s CPUs, %s." % (
        cpu_model(), context.get("num_cpus", os.cpu_count()), platform.platform()))
    if slower:
        print()
        print("Slower than the reference: " + ", ".join(
            "%s %s (%.2f)" % entry for entry in slower))
    return 0


if __name__ == "__main__":
    sys.exit(main())
