#!/usr/bin/env bash
# The script jobs beside the duplication of the output image, on the
# full-size sample game (about 4.5 GB written to the temporary folder and
# removed afterwards): seconds and share of each step, files per second.
#   BUILD_DIR=build/bench bash bench/script_share.sh
set -euo pipefail
build=${BUILD_DIR:?BUILD_DIR must name the build directory}
program="$build/bench/script_bench"
[ -x "$program" ] || { echo "script_share.sh: $program is missing; build the benchmarks first" >&2; exit 1; }
"$program" --share
