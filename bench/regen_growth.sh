#!/usr/bin/env bash
# How `iso regen` grows with the number of files: a flat image made by
# xorriso with 2,000 files and one with 20,000 (a few bytes each), each
# repacked from a directory of the same names by quorvex-tool. Prints the
# best of three times of each and their ratio; a repacking that is linear in
# the number of files gives about 10.
#   BUILD_DIR=build/bench bash bench/regen_growth.sh [SMALL [LARGE]]
set -euo pipefail
build=${BUILD_DIR:?BUILD_DIR must name the build directory}
tool="$build/quorvex-tool"
[ -x "$tool" ] || { echo "regen_growth.sh: $tool is missing; build it first" >&2; exit 1; }
small=${1:-2000}
large=${2:-20000}

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-regen.XXXXXX")
trap 'rm -rf "$work"' EXIT

# An image of COUNT files F0000000.BIN ... in its root, and the directory it
# is repacked from (the same names, other contents).
make_case() {
  local count=$1 dir="$work/$1"
  mkdir -p "$dir/src" "$dir/repack"
  python3 - "$dir" "$count" <<'PY'
import os, sys
dir, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    name = "F%07d.BIN" % i
    with open(os.path.join(dir, "src", name), "wb") as f: f.write(b"%d\n" % i)
    with open(os.path.join(dir, "repack", name), "wb") as f: f.write(b"new %d\n" % i)
PY
  xorriso -as mkisofs -quiet -iso-level 3 -o "$dir/image.iso" "$dir/src" 2>/dev/null
  cp "$dir/image.iso" "$dir/pristine.iso"
}

now() { date +%s.%N; }
best_regen() {
  local dir="$work/$1" best=""
  for _ in 1 2 3; do
    cp "$dir/pristine.iso" "$dir/image.iso"
    local start elapsed
    start=$(now)
    "$tool" iso regen "$dir/image.iso" "$dir/repack"
    elapsed=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.6f", b - a }')
    if [ -z "$best" ] || awk -v e="$elapsed" -v b="$best" 'BEGIN { exit !(e < b) }'; then best=$elapsed; fi
  done
  "$tool" iso cat "$dir/image.iso" F0000001.BIN | grep -qx "new 1" || { echo "regen_growth.sh: repacking failed" >&2; exit 1; }
  echo "$best"
}

make_case "$small"
make_case "$large"
t_small=$(best_regen "$small")
t_large=$(best_regen "$large")
awk -v s="$small" -v l="$large" -v ts="$t_small" -v tl="$t_large" 'BEGIN {
  printf "iso regen, flat image: %d files %.3f s, %d files %.3f s\n", s, ts, l, tl
  printf "ratio (%d / %d files): %.1f (linear: %.0f)\n", l, s, tl / ts, l / s
}'
