#!/usr/bin/env bash
# Runs a command under a wineserver of its own, so that Wine programs of
# different tests run side by side without queueing at one server: a
# single wineserver is one thread, and a handful of busy Wine programs keep
# it at a full processor while the rest wait on its pipe.
#
#   own_wineserver.sh COMMAND [ARGUMENT...]
#
# The server's prefix is made from the run's (WINEPREFIX, else ~/.wine):
# its own registry and devices, the run's drive C shared, so that no
# start-up of Wine is paid again. Wine's debugger is off: a program that
# crashes ends there with Wine's line naming the address, instead of a
# debugger that may hang holding the test. The exit status is the
# command's; the server and everything it runs are stopped at the end,
# also when this script is stopped (TERM, INT).
set -u
base=${WINEPREFIX:-$HOME/.wine}
prefix=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-wine.XXXXXX")

cleanup() {
  WINEPREFIX="$prefix" timeout 30 wineserver -k >/dev/null 2>&1
  WINEPREFIX="$prefix" timeout 30 wineserver -w >/dev/null 2>&1
  rm -rf "$prefix"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

if [ ! -e "$base/system.reg" ]; then
  echo "own_wineserver.sh: no Wine prefix at $base" >&2
  exit 1
fi
cp -a "$base/.update-timestamp" "$base/system.reg" "$base/user.reg" "$base/userdef.reg" "$base/dosdevices" "$prefix/"
ln -s "$(cd "$base" && pwd)/drive_c" "$prefix/drive_c"
sed -i 's/^"Debugger"="winedbg --auto %ld %ld"$/"Debugger"="no-debugger"/' "$prefix/system.reg"
# Started apart from the command's output, which the server would hold open.
WINEPREFIX="$prefix" wineserver -p </dev/null >/dev/null 2>&1
# In the background and waited for, so that a TERM reaches the trap at once.
WINEPREFIX="$prefix" "$@" &
command=$!
wait "$command"
