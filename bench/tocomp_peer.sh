#!/usr/bin/env bash
# The game compression against an independent tree encoder of the same
# algorithm (bench/lzss_tree_peer.c, built here with -O2), whole process and
# file to file, as a translator runs `quorvex-tool comp`: 16 MiB of
# text-like data, and a 4 MiB big-endian 32-bit counter (deep match trees).
# Each pair of runs alternates its order (ABBA); the figures are the medians
# of the peer's time divided by ours ("times as fast"), with their ranges,
# by elapsed time and by the processes' CPU time.
#   BUILD_DIR=build/bench bash bench/tocomp_peer.sh [ROUNDS]
set -euo pipefail
build=${BUILD_DIR:?BUILD_DIR must name the build directory}
tool=${TOOL:-$build/quorvex-tool}
[ -x "$tool" ] || { echo "tocomp_peer.sh: $tool is missing; build it first" >&2; exit 1; }
rounds=${1:-6}
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-tocomp.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/peer" "$here/lzss_tree_peer.c"

python3 - "$work" <<'PY'
import random, struct, sys
work = sys.argv[1]
rng = random.Random(1)
# Sentences of made-up words with a Zipf-like frequency, as dialogue reads.
syllables = ["ra", "el", "thor", "an", "mi", "ko", "ver", "is", "un", "de",
             "la", "tas", "or", "qu", "en", "si", "lo", "ba", "nu", "ri"]
words = ["".join(rng.choice(syllables) for _ in range(rng.randint(1, 4))) for _ in range(3000)]
weights = [1.0 / (i + 1) for i in range(len(words))]
size, lines = 16 << 20, []
total = 0
while total < size:
    line = " ".join(rng.choices(words, weights, k=rng.randint(4, 16)))
    line = line[0].upper() + line[1:] + rng.choice([".", ",", "!", "?", "..."]) + ("\n" if rng.random() < 0.3 else " ")
    lines.append(line)
    total += len(line)
open(work + "/text.bin", "wb").write("".join(lines).encode()[:size])
open(work + "/counter.bin", "wb").write(b"".join(struct.pack(">I", i) for i in range(1 << 20)))
PY

# "WALL CPU" seconds of one run: elapsed, and the process's user plus
# system time (on a shared machine the fairer of the two).
timed() {
  local TIMEFORMAT='%R %U %S' line
  line=$({ time "$@" >/dev/null; } 2>&1 | tail -n 1)
  awk -v t="$line" 'BEGIN { split(t, f, " "); printf "%s %.3f", f[1], f[2] + f[3] }'
}

median_of() {
  awk -v list="$1" 'BEGIN {
    n = split(list, r, " ")
    for (i = 2; i <= n; i++) for (j = i; j > 1 && r[j - 1] > r[j]; j--) { t = r[j]; r[j] = r[j - 1]; r[j - 1] = t }
    median = n % 2 ? r[(n + 1) / 2] : (r[n / 2] + r[n / 2 + 1]) / 2
    printf "%.2f (range %.2f to %.2f)", median, r[1], r[n]
  }'
}

# compare LABEL "OUR COMMAND" "PEER COMMAND": ROUNDS pairs in ABBA order.
compare() {
  local label=$1 ours=$2 peer=$3 wall=() cpu=() a b
  for i in $(seq "$rounds"); do
    if [ $((i % 2)) -eq 1 ]; then
      a=$(timed $ours)
      b=$(timed $peer)
    else
      b=$(timed $peer)
      a=$(timed $ours)
    fi
    wall+=("$(awk -v a="$a" -v b="$b" 'BEGIN { split(a, x, " "); split(b, y, " "); printf "%.4f", y[1] / x[1] }')")
    cpu+=("$(awk -v a="$a" -v b="$b" 'BEGIN { split(a, x, " "); split(b, y, " "); printf "%.4f", y[2] / x[2] }')")
  done
  printf "%-44s times as fast: wall %s, cpu %s, %d pairs\n" "$label" "$(median_of "${wall[*]}")" \
    "$(median_of "${cpu[*]}")" "$rounds"
}

for data in text counter; do
  in="$work/$data.bin"
  "$tool" comp pack "$in" "$work/$data.q3"
  "$tool" comp unpack "$work/$data.q3" "$work/$data.back"
  cmp -s "$in" "$work/$data.back" || { echo "tocomp_peer.sh: our round trip differs" >&2; exit 1; }
  "$work/peer" e "$in" "$work/$data.peer"
  "$work/peer" d "$work/$data.peer" "$work/$data.peerback"
  cmp -s "$in" "$work/$data.peerback" || { echo "tocomp_peer.sh: the peer's round trip differs" >&2; exit 1; }
  bytes=$(stat -c %s "$in")
  compare "$data ($((bytes >> 20)) MiB), encoder, type 3 against peer" \
    "$tool comp pack $in $work/out.q3" "$work/peer e $in $work/out.peer"
  compare "$data ($((bytes >> 20)) MiB), encoder, type 1 against peer" \
    "$tool comp pack -t 1 $in $work/out.q1" "$work/peer e $in $work/out.peer"
  compare "$data ($((bytes >> 20)) MiB), decoder, type 3 against peer" \
    "$tool comp unpack $work/$data.q3 $work/out.back" "$work/peer d $work/$data.peer $work/out.peerback"
done
