#!/usr/bin/python3
"""What one cold call touches: runs one bench case under callgrind's cache simulation, counting
only inside the cold calls (BlockRunner::coldCall), and prints per call the instructions, the
instruction lines fetched from memory and the data lines read and written from memory
(the simulated last-level cache holds 32 MiB, so the sweep between two calls leaves it cold),
by function and by source line.

    bench/coldprofile.py build/bench/ruvo_bench 'spaceBlockPath/cold1024/5'
    bench/coldprofile.py build/bench/vst3/ruvo_vst3_bench 'vst3/passthrough/cold1024' --top 30

Build with -g (CMAKE_CXX_FLAGS=-g on a Release tree) for source lines."""

import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile

EVENTS = ("Ir", "ILmr", "DLmr", "DLmw")


def run_callgrind(bench, case, out, min_time):
    command = ["valgrind", "--tool=callgrind", "--cache-sim=yes",
               "--I1=32768,8,64", "--D1=49152,12,64", "--LL=33554432,16,64",
               "--collect-atstart=no", "--toggle-collect=ruvo::bench::BlockRunner::coldCall*",
               "--callgrind-out-file=" + out, bench, "--benchmark_filter=^" + re.escape(case) + "$",
               "--benchmark_min_time=%g" % min_time]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def parse(path):
    """Exclusive costs by function and by (file, line), and the number of cold calls."""
    names = {"fl": {}, "fn": {}}
    events = None
    by_function = collections.defaultdict(lambda: [0] * len(EVENTS))
    by_line = collections.defaultdict(lambda: [0] * len(EVENTS))
    calls = 0
    file = inline = function = ""
    line = 0
    after_call = False
    caller_of_cold = None

    def name(kind, text):
        m = re.match(r"\((\d+)\)(?: (.*))?", text)
        if not m:
            return text
        if m.group(2) is not None:
            names[kind][m.group(1)] = m.group(2)
        return names[kind].get(m.group(1), "?")

    with open(path) as f:
        for raw in f:
            raw = raw.rstrip("\n")
            if raw.startswith("events:"):
                events = raw.split()[1:]
                index = [events.index(e) for e in EVENTS]
                continue
            key, _, value = raw.partition("=")
            if key in ("fl", "fi", "fe"):
                n = name("fl", value)
                if key == "fl":
                    file = inline = n
                else:
                    inline = n
                continue
            if key == "fn":
                function = name("fn", value)
                inline = file
                continue
            if key in ("cfi", "cfl"):
                name("fl", value)
                continue
            if key == "cfn":
                callee = name("fn", value)
                caller_of_cold = callee
                continue
            if key == "calls":
                after_call = True
                if "BlockRunner::coldCall" in (caller_of_cold or "") and "coldCall" not in function:
                    calls += int(value.split()[0])
                continue
            if not raw or not (raw[0].isdigit() or raw[0] in "+-*"):
                continue
            parts = raw.split()
            position = parts[0]
            if position == "*":
                pass
            elif position[0] in "+-":
                line += int(position)
            else:
                line = int(position)
            if after_call:
                after_call = False
                continue
            costs = [int(x) for x in parts[1:]] + [0] * len(events)
            values = [costs[i] for i in index]
            for target in (by_function[function], by_line[(inline, line)]):
                for i, v in enumerate(values):
                    target[i] += v
    return by_function, by_line, calls


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__))) + "/"


def short(path):
    path = os.path.normpath(path)
    if path.startswith(ROOT):
        return path[len(ROOT):]
    i = path.find("/juce_")
    return path[i + 1:] if i >= 0 else os.path.basename(path)


def table(title, rows, calls, top, label):
    print("\n%s (per call; data lines of 64 bytes)" % title)
    print("%12s %8s %8s %8s  %s" % ("Ir", "I lines", "D read", "D write", label))
    ranked = sorted(rows.items(), key=lambda kv: -(kv[1][2] + kv[1][3] + kv[1][1]))
    for key, v in ranked[:top]:
        if v[1] + v[2] + v[3] == 0:
            break
        print("%12.0f %8.1f %8.1f %8.1f  %s" % (v[0] / calls, v[1] / calls, v[2] / calls, v[3] / calls, key))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("bench")
    parser.add_argument("case", help="the whole name of one cold case")
    parser.add_argument("--top", type=int, default=20)
    parser.add_argument("--min-time", type=float, default=2.0, help="--benchmark_min_time under valgrind")
    parser.add_argument("--keep", help="keep the callgrind output in this file")
    args = parser.parse_args()

    out = args.keep or tempfile.mktemp(suffix=".callgrind")
    run_callgrind(args.bench, args.case, out, args.min_time)
    by_function, by_line, calls = parse(out)
    if not args.keep:
        os.unlink(out)
    if calls == 0:
        sys.exit("no cold call was counted: is '%s' a cold case?" % args.case)

    total = [sum(v[i] for v in by_function.values()) for i in range(len(EVENTS))]
    print("%s: %d cold calls; per call %.0f instructions, %.0f instruction lines, %.0f data lines read and %.0f written "
          "from memory (%.1f KiB)" % (args.case, calls, total[0] / calls, total[1] / calls, total[2] / calls,
                                      total[3] / calls, (total[2] + total[3]) / calls * 64 / 1024))
    table("By function", by_function, calls, args.top, "function")
    lines = {"%s:%d" % (short(f), l): v for (f, l), v in by_line.items()}
    table("By source line", lines, calls, args.top, "line")


if __name__ == "__main__":
    main()
