#!/usr/bin/env bash
# The Windows build's program, under Wine, makes the same Spanish image of
# the sample game as the Linux build's program.
#   same_image.sh WINDOWS_PROGRAM SAMPLE_DIR LINUX_PROGRAM
# Skipped (exit 77) when the Linux build's program is not there.
set -euo pipefail
windows_program=$1 sample=$2 linux_program=$3
if [ ! -x "$linux_program" ]; then
  echo "no Linux build at $linux_program (scripts/test makes it)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for host in windows linux; do
  mkdir "$work/$host"
  cp "$sample"/quorvex-movies*.pak "$work/$host/"
done
cp "$windows_program" "$work/windows/quorvex.exe"
cp "$linux_program" "$work/linux/quorvex"

started=$(date +%s.%N)
wine "$work/windows/quorvex.exe" patch "$sample/english.iso" "$work/windows/español ñ.iso" </dev/null >/dev/null 2>&1 ||
  { echo "quorvex.exe failed:"; cat "$work/windows/logs/stderr.txt"; exit 1; }
middle=$(date +%s.%N)
"$work/linux/quorvex" patch "$sample/english.iso" "$work/linux/español ñ.iso" </dev/null >/dev/null 2>&1 ||
  { echo "quorvex failed:"; cat "$work/linux/logs/stderr.txt"; exit 1; }
ended=$(date +%s.%N)

windows_digest=$(md5sum <"$work/windows/español ñ.iso" | cut -d' ' -f1)
linux_digest=$(md5sum <"$work/linux/español ñ.iso" | cut -d' ' -f1)
printf 'Windows build under Wine: %s (%.2f s)\nLinux build:              %s (%.2f s)\n' \
  "$windows_digest" "$(awk "BEGIN { print $middle - $started }")" "$linux_digest" "$(awk "BEGIN { print $ended - $middle }")"
[ "$windows_digest" = "$linux_digest" ] || { echo "the two builds made different images"; exit 1; }
