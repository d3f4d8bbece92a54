# The desktop program's icon font, "Font Awesome 5 Free Solid" 5.9.0 (SIL OFL 1.1), fetched from
# the npm registry's @fortawesome/fontawesome-free package and installed with its licence into
# src/pilot_ui/qml/fonts/ (not kept in git). The package carries the solid face with TrueType
# outlines (webfonts/fa-solid-900.ttf); it is written out as an OpenType font with CFF outlines
# under the name the screens load, "Font Awesome 5 Free-Solid-900.otf".
icon_font_package="@fortawesome/fontawesome-free@5.9.0"
icon_font_ttf_sha256="9313de7304bef452ff5ac93e0f9ca48c3971d2fbb502c3fa1e2c2ea1f91ad853"

install_icon_font() {
  local root=$1
  local dest="$root/src/pilot_ui/qml/fonts"
  local font="Font Awesome 5 Free-Solid-900.otf"
  if [ -f "$dest/$font" ] && [ -f "$dest/LICENSE.txt" ]; then
    return 0
  fi
  # The temporary folder is removed here, on every way out: no trap (a RETURN trap set in a
  # function stays set in the calling shell and runs again at its later returns and sources).
  local work status=0
  work=$(mktemp -d) || return 1
  fetch_icon_font "$root" "$dest" "$font" "$work" || status=1
  rm -rf "$work"
  return $status
}

# Fetches, checks and converts the font in the folder work, and installs it into dest.
fetch_icon_font() {
  local root=$1 dest=$2 font=$3 work=$4
  echo "setup: fetching the icon font ($icon_font_package)"
  (cd "$work" && npm pack --silent "$icon_font_package" >/dev/null) || return 1
  tar -xzf "$work"/fortawesome-fontawesome-free-5.9.0.tgz -C "$work" \
    package/webfonts/fa-solid-900.ttf package/LICENSE.txt || return 1
  if ! echo "$icon_font_ttf_sha256  $work/package/webfonts/fa-solid-900.ttf" | sha256sum -c --quiet -; then
    echo "setup: the fetched icon font does not have the expected checksum" >&2
    return 1
  fi
  /usr/bin/python3 "$root/scripts/lib/ttf_to_cff.py" "$work/package/webfonts/fa-solid-900.ttf" "$work/$font" || return 1
  mkdir -p "$dest"
  install -m 644 "$work/$font" "$dest/$font" || return 1
  install -m 644 "$work/package/LICENSE.txt" "$dest/LICENSE.txt" || return 1
}
