# The source tree of an older commit beside this checkout, for benchmarks that measure both:
#   compare_tree ROOT REV   sets compare_short (the commit's short name) and compare_dir
#                           (ROOT/build-compare/SHORT, its tree in src/), checked out at REV and
#                           ready to configure (with the icon font that scripts/setup fetched here)
compare_tree() {
  local root=$1 rev=$2 commit
  commit=$(git -C "$root" rev-parse --verify "$rev^{commit}")
  compare_short=$(git -C "$root" rev-parse --short "$commit")
  compare_dir="$root/build-compare/$compare_short"
  if [ ! -d "$compare_dir/src" ]; then
    mkdir -p "$compare_dir"
    git -C "$root" worktree add --detach "$compare_dir/src" "$commit" >/dev/null
  else
    git -C "$compare_dir/src" checkout -q --detach "$commit"
  fi
  # The configuration wants the desktop program's icon font, which scripts/setup fetched here.
  if [ -d "$root/src/pilot_ui/qml/fonts" ]; then
    mkdir -p "$compare_dir/src/src/pilot_ui/qml/fonts"
    cp -r "$root/src/pilot_ui/qml/fonts/." "$compare_dir/src/src/pilot_ui/qml/fonts/"
  fi
}
