#!/usr/bin/env bash
# Makes the library's contrail object, resources/Contrail/Contrail.obj, with its texture
# contrail.png (installed into the model folder's sub-folder "Contrail"). The output is committed;
# run this only to remake it.
#   scripts/resources/contrail.sh
#
# The trail starts 15 m behind the aircraft's origin (the object's nose points to -z) and is made of
# 30 segments of 460 m (two seconds of cruise each), every one a cross of a flat and an upright
# quad, so that it shows from every side, and wider and fainter the older it is. It reads two
# values per instance: "mpa/contrail/lifetime" (seconds) hides the segments older than the
# trail's life, "mpa/controls/thrust_ratio" hides the youngest segment while the engines
# idle (no fresh trail).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out="$root/resources/Contrail"
mkdir -p "$out"

# Texture: 32 x 32 white pixels; across (s) a soft edge on both sides, along (t) the segment's age,
# the youngest row at the bottom (t near 0) fairly opaque, the oldest nearly clear.
convert -size 32x32 xc:white \
  \( -size 32x32 gradient:'gray(5%)-gray(80%)' \
     \( -size 32x32 gradient:black-white -rotate 90 -fx '4*u*(1-u)' \) -compose multiply -composite \) \
  -alpha off -compose copy_opacity -composite -define png:color-type=6 -strip "PNG32:$out/contrail.png"

awk -v segments=30 -v length_m=460 -v start=15 'BEGIN {
  printf "A\n800\nOBJ\n\nTEXTURE contrail.png\n"
  printf "POINT_COUNTS %d 0 0 %d\n\n", segments * 8, segments * 12
  for (k = 0; k < segments; k++) {
    z0 = start + k * length_m; z1 = z0 + length_m
    w0 = 1.0 + k * 0.7; w1 = w0 + 0.7        # half widths, growing with age
    t = (k + 0.5) / segments                  # the texture row of this age
    # flat quad (normal up), then upright quad (normal sideways)
    printf "VT %9.3f %9.3f %9.3f  0 1 0  0 %.4f\n", -w0, 0, z0, t
    printf "VT %9.3f %9.3f %9.3f  0 1 0  1 %.4f\n", w0, 0, z0, t
    printf "VT %9.3f %9.3f %9.3f  0 1 0  1 %.4f\n", w1, 0, z1, t
    printf "VT %9.3f %9.3f %9.3f  0 1 0  0 %.4f\n", -w1, 0, z1, t
    printf "VT %9.3f %9.3f %9.3f  1 0 0  0 %.4f\n", 0, -w0, z0, t
    printf "VT %9.3f %9.3f %9.3f  1 0 0  1 %.4f\n", 0, w0, z0, t
    printf "VT %9.3f %9.3f %9.3f  1 0 0  1 %.4f\n", 0, w1, z1, t
    printf "VT %9.3f %9.3f %9.3f  1 0 0  0 %.4f\n", 0, -w1, z1, t
  }
  printf "\n"
  for (k = 0; k < segments; k++) {
    b = k * 8
    printf "IDX10 %d %d %d %d %d %d %d %d %d %d\n", b, b+1, b+2, b, b+2, b+3, b+4, b+5, b+6, b+4
    printf "IDX %d\nIDX %d\n", b+6, b+7
  }
  printf "\nATTR_no_cull\nATTR_no_shadow\n\n"
  for (k = 0; k < segments; k++) {
    printf "ANIM_begin\n"
    printf "ANIM_hide -100000 %d mpa/contrail/lifetime\n", 2 * k
    if (k == 0)
      printf "ANIM_hide -100 0.05 mpa/controls/thrust_ratio\n"
    printf "TRIS %d 12\nANIM_end\n", k * 12
  }
}' > "$out/Contrail.obj"

echo "contrail: wrote $out/Contrail.obj and $out/contrail.png"
