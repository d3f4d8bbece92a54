#!/usr/bin/env python3
"""Prints the comparison table of bench/system/compare.sh from its result lines
("new|old aircraft=N median=.. p99=.. library=.. bridge=.. worker=.. ui=..")."""
import statistics
import sys

# Targets of the main thread per frame at 200 aircraft, linear in the aircraft count.
TARGETS = {"median": 110.0, "p99": 220.0, "library": 80.0}


def main(path):
    runs = {}
    for line in open(path):
        side, *fields = line.split()
        values = dict(f.split("=") for f in fields)
        level = int(values.pop("aircraft"))
        runs.setdefault((side, level), []).append({k: float(v) for k, v in values.items()})
    levels = sorted({level for _, level in runs})

    def figure(side, level, key):
        values = [r[key] for r in runs.get((side, level), [])]
        return statistics.median(values) if values else float("nan")

    print("| aircraft | main thread per frame, median: new (share of target) | old | old/new "
          "| p99: new (share) | old | old/new | library's pass, median: new (share) | old | old/new "
          "| traffic worker per pass: new | old |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for level in levels:
        cells = [str(level)]
        for key in ("median", "p99", "library"):
            new, old = figure("new", level, key), figure("old", level, key)
            share = f" ({new / (TARGETS[key] * level / 200):.2f})" if level > 0 else ""
            cells += [f"{new:.1f} us{share}", f"{old:.1f} us", f"{old / new:.2f}" if new > 0 else "-"]
        cells += [f"{figure('new', level, 'worker'):.1f} us", f"{figure('old', level, 'worker'):.1f} us"]
        print("| " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main(sys.argv[1])
