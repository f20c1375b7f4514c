#!/usr/bin/env bash
# The Windows build's programs under Wine as a player at a terminal uses
# them: `quorvex.exe patch` on a console (Wine's console on a pseudo-terminal
# made by `script`) shows its Spanish texts as their own characters, a typed
# Ctrl-C (the console's control event) cancels the run, and a rerun goes on
# from the cancelled one and makes the image an uninterrupted run of the
# Linux build makes; `quorvex-tool.exe iso cat` redirected into a file by
# cmd.exe writes the Linux build's bytes.
#   terminal_run.sh WINDOWS_BUILD_DIR SAMPLE_DIR LINUX_BUILD_DIR
# Skipped (exit 77) when the Linux build's programs or `script` are not there.
set -euo pipefail
windows_build=$1 sample=$2 linux_build=$3
if [ ! -x "$linux_build/quorvex" ] || [ ! -x "$linux_build/quorvex-tool" ]; then
  echo "no Linux build at $linux_build (scripts/test makes it)"
  exit 77
fi
command -v script >/dev/null || { echo "needs script (util-linux)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$1"; shift; for file; do echo "--- $file:"; cat -v "$file"; done; exit 1; }

# A gigabyte of zeros after the sample's image makes the copy behind the
# jobs long enough to be interrupted (the input check reads the files, not
# the length).
english="$work/english.iso"
cp "$sample/english.iso" "$english"
truncate -s +1G "$english"
for host in windows linux; do
  mkdir "$work/$host"
  cp "$sample"/quorvex-movies*.pak "$work/$host/"
done
cp "$windows_build/quorvex.exe" "$work/windows/"
cp "$linux_build/quorvex" "$work/linux/"
output="$work/windows/español ñ.iso"

# One run on a terminal; what it showed goes to $1.screen, its exit code
# to the screen's last line. `script` runs the line with $SHELL, which must
# be bash: a typed Ctrl-C reaches the shell too, and dash dies of it
# instead of waiting for the program, so no exit code would show.
# The terminal is a UTF-8 one, as a Spanish player's is: Wine's console
# writes what the locale's character set can show.
on_terminal() {
  local screen=$1
  shift
  LC_ALL=C.UTF-8 SHELL=$(command -v bash) script -qfec "$(printf '%q ' "$@"); echo \"exit code \$?\"" /dev/null >"$screen" 2>&1
}
exit_code() { tr -d '\r' <"$1" | sed -n 's/.*exit code \([0-9]*\)$/\1/p' | tail -n 1; }

# Ctrl-C once the first job has begun, typed where the person would.
log="$work/windows/logs/stdout.txt"
{
  for _ in $(seq 600); do
    grep -q 'Traduciendo' "$log" 2>/dev/null && break
    sleep 0.1
  done
  printf '\003'
  sleep 30  # the terminal stays open until the run has ended
} | on_terminal "$work/cancelled.screen" wine "$work/windows/quorvex.exe" patch "$english" "$output" &
cancelled=$!
for _ in $(seq 1200); do
  grep -q 'exit code [0-9]' "$work/cancelled.screen" 2>/dev/null && break
  sleep 0.1
done
kill "$cancelled" 2>/dev/null || true
wait "$cancelled" 2>/dev/null || true
[ "$(exit_code "$work/cancelled.screen")" = 1 ] || fail "the cancelled run did not end with exit code 1" "$work/cancelled.screen"
grep -q 'Cancelado. La próxima ejecución seguirá donde se ha quedado esta.' "$work/cancelled.screen" ||
  fail "the cancelled run's last words are not on the screen as written" "$work/cancelled.screen"

on_terminal "$work/rerun.screen" wine "$work/windows/quorvex.exe" patch "$english" "$output" </dev/null
[ "$(exit_code "$work/rerun.screen")" = 0 ] || fail "the rerun failed" "$work/rerun.screen" "$work/windows/logs/stderr.txt"
grep -q 'Se continúa el parcheo anterior: lo ya hecho no se repite.' "$work/rerun.screen" ||
  fail "the rerun did not go on from the cancelled run" "$work/rerun.screen"
grep -q "Imagen en español: '.*español ñ.iso'" "$work/rerun.screen" ||
  fail "the rerun's last line is not on the screen as written" "$work/rerun.screen"

"$work/linux/quorvex" patch "$english" "$work/linux/español ñ.iso" </dev/null >/dev/null 2>&1 ||
  fail "the Linux build's run failed" "$work/linux/logs/stderr.txt"
cmp "$output" "$work/linux/español ñ.iso" || fail "the resumed run made another image than the Linux build's"

# cmd.exe's redirection hands the tool a file of its own: every byte of a
# binary file, line ends and all, as the Linux build writes it.
cp "$windows_build/quorvex-tool.exe" "$work/windows/"
for path in SLUS_213.86 TO7ROOT.CVM; do
  (cd "$work/windows" && wine cmd /c "quorvex-tool.exe iso cat ..\\english.iso $path > $path.bin" </dev/null) ||
    fail "quorvex-tool.exe iso cat $path failed"
  "$linux_build/quorvex-tool" iso cat "$english" "$path" >"$work/linux/$path.bin"
  cmp "$work/windows/$path.bin" "$work/linux/$path.bin" || fail "iso cat $path wrote other bytes than the Linux build"
done
echo "cancelled, resumed and the same image as the Linux build's; iso cat as the Linux build's"
