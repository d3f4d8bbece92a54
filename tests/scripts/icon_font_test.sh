#!/bin/bash
# install_icon_font, sourced as scripts/setup sources it, leaves nothing behind in the calling
# shell: no trap that runs again at a later return or source (and removes whatever the caller's
# own $work names by then), and no temporary folder; both when the fetch fails and when the font
# is there already.
#   bash icon_font_test.sh <checkout>
set -u
root=$1
passed=0
failed=0

scratch=$(mktemp -d)
# A fake npm that always fails, so that the fetch ends early; temporary folders land in scratch.
mkdir -p "$scratch/bin" "$scratch/tmp" "$scratch/checkout"
printf '#!/bin/sh\nexit 1\n' >"$scratch/bin/npm"
chmod +x "$scratch/bin/npm"
PATH="$scratch/bin:$PATH"
export TMPDIR="$scratch/tmp"
fonts="$scratch/checkout/src/pilot_ui/qml/fonts"

source "$root/scripts/lib/icon_font.sh"

caller_step() { return 0; }

# The checks run at the top level of the shell, where the helper's caller runs: a function does
# not see a RETURN trap.
for case in "failed fetch" "font present"; do
  problems=()
  if [ "$case" = "font present" ]; then
    mkdir -p "$fonts"
    touch "$fonts/Font Awesome 5 Free-Solid-900.otf" "$fonts/LICENSE.txt"
    install_icon_font "$scratch/checkout" || problems+=("an installed font reported failure")
  elif install_icon_font "$scratch/checkout" >/dev/null 2>&1; then
    problems+=("a failed fetch reported success")
  fi
  if [ -n "$(trap -p RETURN)" ]; then
    problems+=("a RETURN trap is left set: $(trap -p RETURN)")
  fi
  # The caller's own work folder survives its later function returns and sources.
  work=$(mktemp -d "$scratch/caller.XXXXXX")
  touch "$work/keep"
  caller_step
  source <(echo ':')
  [ -f "$work/keep" ] || problems+=("the caller's work folder was removed at a later return or source")
  rm -rf "$work"
  [ -z "$(ls -A "$TMPDIR")" ] || problems+=("temporary files left: $(ls -A "$TMPDIR")")
  trap - RETURN
  if [ ${#problems[@]} -eq 0 ]; then
    echo "ok: $case"
    passed=$((passed + 1))
  else
    for problem in "${problems[@]}"; do echo "FAIL: $case: $problem"; done
    failed=$((failed + 1))
  fi
done

rm -rf "$scratch"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
