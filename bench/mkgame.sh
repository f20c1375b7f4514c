#!/usr/bin/env bash
# Making the sample game: the time and size of the tiny image (made in many
# test processes, so it should take seconds) and of the full one (about
# 4.5 GB of real bytes for the other benchmarks, made in about a minute).
# Prints each time divided by its target (5 s tiny, 60 s full): below 1 is
# within it.
#   BUILD_DIR=build/bench bash bench/mkgame.sh
set -euo pipefail
build=${BUILD_DIR:?BUILD_DIR must name the build directory}
program="$build/quorvex-mkgame"
[ -x "$program" ] || { echo "mkgame.sh: $program is missing; build first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-mkgame.XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
for scale in tiny full; do
  target=5
  [ "$scale" = full ] && target=60
  rm -rf "$work/$scale"
  start=$(now)
  "$program" --scale "$scale" "$work/$scale" >/dev/null
  sync
  end=$(now)
  bytes=$(du -sb "$work/$scale" | cut -f1)
  awk -v s="$scale" -v t0="$start" -v t1="$end" -v b="$bytes" -v target="$target" 'BEGIN {
    printf "%-5s %8.2f s  %14.0f bytes  time/target %.2f\n", s, t1 - t0, b, (t1 - t0) / target }'
  rm -rf "${work:?}/$scale"
done
