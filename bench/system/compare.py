#!/usr/bin/env python3
"""Prints the comparison tables of bench/system/compare.sh from its result lines
("SIDE round=R aircraft=N median=.. p99=.. library=.. bridge=.. worker=.. ui=.. own=.. own_p99=..
sim=.. sim_p99=.. draw=.. draw_sim=.. calls_KIND=.. calls_KIND_p99=..", SIDE "new" or an older
commit; the sides of a round ran at the same time). A figure is the median over the rounds; a
ratio old/new the median of the rounds' ratios. Arguments: the results file, then the sides in the
order of the tables ("new" first)."""
import statistics
import sys

# Targets at 200 aircraft, linear in the aircraft count: the main thread per frame, the library's
# pass, the plugin's own work (the main thread's figure less its time inside the simulator).
TARGETS = {"median": 110.0, "p99": 220.0, "library": 80.0, "own": 60.0}
NAMES = {"median": "main thread per frame, median", "p99": "p99", "library": "library's pass, median",
         "own": "the plugin's own work, median", "own_p99": "own work, p99",
         "sim": "inside the simulator, median", "draw": "its drawing, own"}
KINDS = [("inst", "instance position"), ("get", "dataref reads"), ("set", "dataref writes"),
         ("probe", "terrain probes"), ("conv", "coordinate conversions"), ("sound", "sound"),
         ("draw", "drawing"), ("other", "other"), ("all", "all")]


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
        values = [r[key] for r in runs.get((side, level), []) if key in r]
        return statistics.median(values) if values else float("nan")

    def ratio(old, level, key):
        # Round by round where the rounds are known (the sides of a round ran together), else of
        # the medians.
        new_runs = {r.get("round"): r for r in runs.get(("new", level), [])}
        pairs = [(r[key], new_runs[r["round"]][key]) for r in runs.get((old, level), [])
                 if "round" in r and r["round"] in new_runs and key in r
                 and new_runs[r["round"]].get(key, 0) > 0]
        if pairs:
            return statistics.median(a / b for a, b in pairs)
        new = figure("new", level, key)
        return figure(old, level, key) / new if new > 0 else float("nan")

    def table(keys, with_worker):
        header = ["aircraft"]
        for key in keys:
            header.append(f"{NAMES[key]}: new" + (" (share of target)" if key in TARGETS else ""))
            for old in olds:
                header += [old, f"{old}/new"]
        if with_worker:
            header += ["traffic worker per pass: new"] + olds
        print("| " + " | ".join(header) + " |")
        print("|" + "---|" * len(header))
        for level in levels:
            cells = [str(level)]
            for key in keys:
                new = figure("new", level, key)
                share = f" ({new / (TARGETS[key] * level / 200):.2f})" if key in TARGETS and level > 0 else ""
                cells.append(f"{new:.1f} us{share}")
                for old in olds:
                    value = figure(old, level, key)
                    rate = ratio(old, level, key)
                    cells += [f"{value:.1f} us", f"{rate:.2f}" if rate == rate else "-"]
            if with_worker:
                cells += [f"{figure(side, level, 'worker'):.1f} us" for side in ["new"] + olds]
            print("| " + " | ".join(cells) + " |")

    table(("median", "p99", "library"), True)
    print()
    table(("own", "own_p99", "sim", "draw"), False)
    print()
    print("Simulator calls per aircraft per frame (per frame without aircraft), median / p99:")
    print()
    header = ["aircraft", "kind", "new"] + olds
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for level in levels:
        for key, name in KINDS:
            cells = [str(level), name]
            for side in ["new"] + olds:
                cells.append(f"{figure(side, level, 'calls_' + key):.2f} / "
                             f"{figure(side, level, 'calls_' + key + '_p99'):.2f}")
            print("| " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:] or ["new", "old"])
