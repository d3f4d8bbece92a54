#!/usr/bin/env bash
# The plugin's frame cost, this checkout against one or more older commits, in one run (scripts/
# bench --compare REV[,REV...]): builds system_bench here and, for each REV, from a worktree of it
# with this checkout's benchmark program, in build-compare/REV/; then runs all of them level by
# level and round by round, each level in a process of its own, and prints the comparison
# (bench/system/compare.py).
#
# The sides of a round run at the same time, their main threads on one processor (the first this
# script may use; the other threads on the rest): their frames take turns on it. On a virtual
# machine a processor's speed changes within seconds (whatever else the host runs on its core and
# caches), by up to twice: sides run one after the other meet different states, sides run on one processor at the
# same time meet the same one, so that each round's ratio compares the code. A frame that starts
# while another side's runs waits for it: with several sides at high aircraft counts this happens
# often enough to raise every side's figures alike (the ratios stay fair; take a level's absolute
# figures from a run with one older side).
#   bench/system/compare.sh REV[,REV...] ROUNDS SECONDS
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
revs=$1
rounds=$2
seconds=$3
levels=(0 100 200 500 1000)

"$root/scripts/setup" --target system_bench
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$root/build/CMakeCache.txt")
sides=(new)
binaries=("$root/build/bench/system/system_bench")
IFS=, read -r -a rev_list <<< "$revs"
source "$root/scripts/lib/compare_tree.sh"
for rev in "${rev_list[@]}"; do
  compare_tree "$root" "$rev"
  short=$compare_short
  old=$compare_dir
  src="$old/src"
  # The same benchmark program and stand-in host on every side: only the code it measures
  # differs (the host counts the calls and the time inside its functions).
  cp "$root/bench/system/system_bench.cpp" "$src/bench/system/system_bench.cpp"
  cp "$root/bench/mpa/LibraryPassTimer.h" "$src/bench/mpa/LibraryPassTimer.h"
  rm -rf "$src/platform"
  cp -r "$root/platform" "$src/platform"
  cmake -S "$src" -B "$old/build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
  cmake --build "$old/build" --target system_bench >/dev/null
  git -C "$src" checkout -q -- bench/system/system_bench.cpp bench/mpa/LibraryPassTimer.h platform
  git -C "$src" clean -fdq -- platform
  sides+=("$short")
  binaries+=("$old/build/bench/system/system_bench")
done

main_cpu=$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "bench: $(lscpu | sed -n 's/^Model name: *//p' | head -n 1), $(nproc) cores; load average at the start $(cut -d' ' -f1-3 /proc/loadavg)"
echo "bench: new = this checkout ($(git -C "$root" rev-parse --short HEAD)), old = ${sides[*]:1}; $rounds rounds of $seconds s per level, the sides side by side with their main threads on processor $main_cpu"
for level in "${levels[@]}"; do
  for round in $(seq 1 "$rounds"); do
    for i in "${!sides[@]}"; do
      "${binaries[$i]}" --levels "$level" --seconds "$seconds" --slow 0 --main-cpu "$main_cpu" 2>/dev/null |
        sed -n "s/^result: /${sides[$i]} round=$round /p" > "$out/side-$i" &
    done
    wait
    cat "$out"/side-* >> "$out/results"
  done
  echo "bench:   $level aircraft done (load average $(cut -d' ' -f1 /proc/loadavg))"
done
echo "bench: load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$root/bench/system/compare.py" "$out/results" "${sides[@]}" | tee "$root/build/bench-compare.md"
