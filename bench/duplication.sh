#!/usr/bin/env bash
# The duplication of the output image against the host's plain copy: for a
# file of a few GiB of real (non-sparse) data, prints the time of our copy
# (FS::duplicate, the copy step of FS::openOutput) divided by the time of
# `cp --reflink=never` on the same file.
#
# Back-to-back copies of gigabytes on a virtual machine alternate between
# fast and several times slower (the host's write-back), so a fixed order
# favours whichever copy runs first. The two run in pairs in alternating
# order (ours then cp, cp then ours, ...: ABBA), each from a removed target
# after a sync, and the figure is the median of the pairs' ratios, with the
# lowest and highest ratio beside it.
#   BUILD_DIR=build/bench bash bench/duplication.sh [GIB [PAIRS]]
set -euo pipefail
build=${BUILD_DIR:?BUILD_DIR must name the build directory}
program="$build/bench/duplication_bench"
[ -x "$program" ] || { echo "duplication.sh: $program is missing; build the benchmarks first" >&2; exit 1; }
gib=${1:-3}
pairs=${2:-6}

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-duplication.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A 64 MiB random block repeated: real data on the disc, made quickly.
head -c $((64 * 1024 * 1024)) /dev/urandom >"$work/block"
for _ in $(seq $((gib * 16))); do cat "$work/block"; done >"$work/source.iso"
rm "$work/block"
cat "$work/source.iso" >/dev/null

now() { date +%s.%N; }
copy_ours() {
  rm -f "$work/copy.iso"
  sync
  "$program" --copy "$work/source.iso" "$work/copy.iso" | tail -n 1
  cmp -s "$work/source.iso" "$work/copy.iso" || { echo "duplication.sh: our copy differs" >&2; exit 1; }
}
copy_cp() {
  rm -f "$work/copy.iso"
  sync
  local start
  start=$(now)
  cp --reflink=never "$work/source.iso" "$work/copy.iso"
  awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.6f", b - a }'
}
ours=()
theirs=()
for i in $(seq "$pairs"); do
  if [ $((i % 2)) -eq 1 ]; then
    ours+=("$(copy_ours)")
    theirs+=("$(copy_cp)")
  else
    theirs+=("$(copy_cp)")
    ours+=("$(copy_ours)")
  fi
done
rm -f "$work/copy.iso"
awk -v gib="$gib" -v ours="${ours[*]}" -v theirs="${theirs[*]}" 'BEGIN {
  n = split(ours, o, " "); split(theirs, c, " ")
  for (i = 1; i <= n; i++) {
    r[i] = o[i] / c[i]
    printf "pair %d (%s): ours %.3f s, cp %.3f s, ratio %.3f\n", i, i % 2 ? "ours first" : "cp first", o[i], c[i], r[i]
  }
  for (i = 2; i <= n; i++) for (j = i; j > 1 && r[j - 1] > r[j]; j--) { t = r[j]; r[j] = r[j - 1]; r[j - 1] = t }
  median = n % 2 ? r[(n + 1) / 2] : (r[n / 2] + r[n / 2 + 1]) / 2
  printf "duplication of %d GiB, %d pairs in ABBA order\n", gib, n
  printf "ratio (ours / cp --reflink=never): median %.3f, range %.3f to %.3f\n", median, r[1], r[n]
}'
