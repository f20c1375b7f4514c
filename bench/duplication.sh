#!/usr/bin/env bash
# The duplication of the output image against the host's plain copy: for a
# file of a few GiB of real (non-sparse) data, prints the time of our copy
# (FS::duplicate, the copy step of FS::openOutput) divided by the time of
# `cp --reflink=never` on the same file. Each is run three times, alternating,
# after the source has been read once into the page cache; the best time of
# each is compared.
#   BUILD_DIR=build/bench bash bench/duplication.sh [GIB]
set -euo pipefail
build=${BUILD_DIR:?BUILD_DIR must name the build directory}
program="$build/bench/duplication_bench"
[ -x "$program" ] || { echo "duplication.sh: $program is missing; build the benchmarks first" >&2; exit 1; }
gib=${1:-3}

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-duplication.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A 64 MiB random block repeated: real data on the disc, made quickly.
head -c $((64 * 1024 * 1024)) /dev/urandom >"$work/block"
for _ in $(seq $((gib * 16))); do cat "$work/block"; done >"$work/source.iso"
rm "$work/block"
cat "$work/source.iso" >/dev/null

now() { date +%s.%N; }
ours=()
theirs=()
for _ in 1 2 3; do
  rm -f "$work/ours.iso" "$work/cp.iso"
  sync
  ours+=("$("$program" --copy "$work/source.iso" "$work/ours.iso" | tail -n 1)")
  cmp -s "$work/source.iso" "$work/ours.iso" || { echo "duplication.sh: our copy differs" >&2; exit 1; }
  rm -f "$work/ours.iso"
  sync
  start=$(now)
  cp --reflink=never "$work/source.iso" "$work/cp.iso"
  theirs+=("$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.6f", b - a }')")
  rm -f "$work/cp.iso"
done
awk -v gib="$gib" -v ours="${ours[*]}" -v theirs="${theirs[*]}" 'BEGIN {
  n = split(ours, o, " "); split(theirs, c, " ")
  bo = o[1]; bc = c[1]
  for (i = 2; i <= n; i++) { if (o[i] < bo) bo = o[i]; if (c[i] < bc) bc = c[i] }
  printf "duplication of %d GiB: ours %.3f s, cp --reflink=never %.3f s\n", gib, bo, bc
  printf "ratio (ours / cp): %.3f\n", bo / bc
}'
