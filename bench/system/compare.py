#!/usr/bin/env python3
"""Prints the comparison table of bench/system/compare.sh from its result lines
("SIDE aircraft=N median=.. p99=.. library=.. bridge=.. worker=.. ui=..", SIDE "new" or an older
commit). Arguments: the results file, then the sides in the order of the table ("new" first)."""
import statistics
import sys

# Targets of the main thread per frame at 200 aircraft, linear in the aircraft count.
TARGETS = {"median": 110.0, "p99": 220.0, "library": 80.0}
NAMES = {"median": "main thread per frame, median", "p99": "p99", "library": "library's pass, median"}


def main(path, sides):
    runs = {}
    for line in open(path):
        side, *fields = line.split()
        values = dict(f.split("=") for f in fields)
        level = int(values.pop("aircraft"))
        runs.setdefault((side, level), []).append({k: float(v) for k, v in values.items()})
    levels = sorted({level for _, level in runs})
    olds = [s for s in sides if s != "new"]

    def figure(side, level, key):
        values = [r[key] for r in runs.get((side, level), [])]
        return statistics.median(values) if values else float("nan")

    header = ["aircraft"]
    for key in ("median", "p99", "library"):
        header.append(f"{NAMES[key]}: new (share of target)")
        for old in olds:
            header += [old, f"{old}/new"]
    header += ["traffic worker per pass: new"] + olds
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for level in levels:
        cells = [str(level)]
        for key in ("median", "p99", "library"):
            new = figure("new", level, key)
            share = f" ({new / (TARGETS[key] * level / 200):.2f})" if level > 0 else ""
            cells.append(f"{new:.1f} us{share}")
            for old in olds:
                value = figure(old, level, key)
                cells += [f"{value:.1f} us", f"{value / new:.2f}" if new > 0 else "-"]
        cells += [f"{figure(side, level, 'worker'):.1f} us" for side in ["new"] + olds]
        print("| " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:] or ["new", "old"])
