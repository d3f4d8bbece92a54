#!/usr/bin/env python3
"""Summary of common_net_bench runs for scripts/bench.

    bench/common/net_summary.py FOLDER NAME...

FOLDER holds net-NAME-ROUND.json files (Google Benchmark JSON with aggregates), one per build NAME
and round. Each run measures the UI link's sending side (a framed connection on the I/O thread)
and raw loopback TCP (blocking send()) in the same process, so the share of raw is taken per run;
the figures printed are the medians over the rounds. With two names the first is the older build
and the ratios of the second to it are printed too.
"""

import glob
import json
import os
import statistics
import sys

TARGET_SHARE = 80.0          # the UI link's 1 MiB frames: at least 80 % of raw loopback TCP
SMALL_FRAMES_BEFORE = 1.48e6  # 64 B frames between framed connections before the direct writes


def medians(path):
    runs = json.load(open(path))["benchmarks"]
    found = {}
    for run in runs:
        if run.get("aggregate_name") != "median":
            continue
        name, size = run["run_name"].split("/")[:2]
        found[(name, int(size))] = run
    return found


def figures(folder, name):
    per_run = {"share64": [], "share1m": [], "framed64": [], "raw64": [], "framed1m": [], "raw1m": [],
               "both64": []}
    for path in sorted(glob.glob(os.path.join(folder, "net-%s-*.json" % name))):
        m = medians(path)
        try:
            f64, r64 = m[("BM_FramedSendThroughput", 64)], m[("BM_RawLoopbackThroughput", 64)]
            f1m, r1m = m[("BM_FramedSendThroughput", 1048576)], m[("BM_RawLoopbackThroughput", 1048576)]
        except KeyError:
            continue
        per_run["framed64"].append(f64["items_per_second"])
        per_run["raw64"].append(r64["items_per_second"])
        per_run["share64"].append(100.0 * f64["bytes_per_second"] / r64["bytes_per_second"])
        per_run["framed1m"].append(f1m["bytes_per_second"] / 2**20)
        per_run["raw1m"].append(r1m["bytes_per_second"] / 2**20)
        per_run["share1m"].append(100.0 * f1m["bytes_per_second"] / r1m["bytes_per_second"])
        both = m.get(("BM_FramedThroughput", 64))
        if both:
            per_run["both64"].append(both["items_per_second"])
    return {k: statistics.median(v) if v else None for k, v in per_run.items()}, len(per_run["share1m"])


def main():
    folder, names = sys.argv[1], sys.argv[2:]
    results = {}
    for name in names:
        results[name], rounds = figures(folder, name)
        r = results[name]
        if r["share1m"] is None:
            print("%s: no complete run" % name)
            continue
        print("%s (median of %d runs):" % (name, rounds))
        print("  UI link, 1 MiB frames: %.0f MiB/s, raw loopback TCP %.0f MiB/s: %.0f %% of raw "
              "(target >= %.0f %%: %.2f of the target)"
              % (r["framed1m"], r["raw1m"], r["share1m"], TARGET_SHARE, r["share1m"] / TARGET_SHARE))
        print("  UI link, 64 B frames: %.2f M frames/s, raw loopback TCP (one send() each) %.2f M/s: %.0f %% of raw"
              % (r["framed64"] / 1e6, r["raw64"] / 1e6, r["share64"]))
        if r["both64"] is not None:
            print("  64 B frames between two framed connections: %.2f M frames/s (%.2f of the %.2f M/s before)"
                  % (r["both64"] / 1e6, r["both64"] / SMALL_FRAMES_BEFORE, SMALL_FRAMES_BEFORE / 1e6))
    if len(names) == 2 and all(results.get(n) and results[n]["share1m"] for n in names):
        old, new = results[names[0]], results[names[1]]
        print("%s against %s: 1 MiB frames %.2fx the throughput (share of raw %.0f %% -> %.0f %%); "
              "64 B frames %.2fx; between framed connections %.2fx"
              % (names[1], names[0], new["framed1m"] / old["framed1m"], old["share1m"], new["share1m"],
                 new["framed64"] / old["framed64"],
                 (new["both64"] / old["both64"]) if new["both64"] and old["both64"] else float("nan")))


if __name__ == "__main__":
    main()
