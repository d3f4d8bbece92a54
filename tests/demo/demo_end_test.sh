#!/usr/bin/env bash
# Runs the headless demo for a short flight and checks how it ends: the stand-in simulator's
# flight ran to its end, the demo exits 0, and no program reports a broken X connection (the
# private X server must outlive every program that uses it).
#   demo_end_test.sh SOURCE_DIR
set -uo pipefail
root=$1
out=$(mktemp)
trap 'rm -f "$out"' EXIT

env -u DISPLAY "$root/scripts/demo" --seconds 30 >"$out" 2>&1
status=$?
fail=0
if [ $status -ne 0 ]; then echo "demo_end_test: the demo exited with $status"; fail=1; fi
if grep -nE "X connection to .* broken|XIO: +fatal IO error|X11 connection broke" "$out"; then
  echo "demo_end_test: a program lost its X server before it ended"
  fail=1
fi
if ! grep -q "^demo: flew " "$out"; then echo "demo_end_test: the flight did not run to its end"; fail=1; fi
if ! ls "$root/build/demo/screenshots/"*.png >/dev/null 2>&1; then
  echo "demo_end_test: no screenshot was taken"
  fail=1
fi
if [ $fail -ne 0 ]; then
  echo "demo_end_test: the demo's output, last 60 lines:"
  tail -n 60 "$out"
fi
exit $fail
