#!/usr/bin/env bash
# Runs a command that shows Wine windows on a virtual X screen of its own,
# under a wineserver of its own, so that window tests can run side by side
# with each other and with the run's other Wine programs: Wine's desktop
# belongs to its wineserver and lives on the display that server's first
# window saw, and dies with that display.
#
#   on_screen.sh SECONDS COMMAND [ARGUMENT...]
#
# Xvfb picks a free display itself (so parallel tests never race for a
# number). The wineserver's prefix is made from the run's (WINEPREFIX, else
# ~/.wine): its own registry and devices, the run's drive C shared, so that
# no start-up of Wine is paid again. The command is stopped after SECONDS;
# the exit status is the command's (124 when it was stopped).
set -u
limit=$1
shift
base=${WINEPREFIX:-$HOME/.wine}
prefix=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-screen.XXXXXX")
displays="$prefix/display"
server=

cleanup() {
  # Wine's processes first, while their display still exists.
  WINEPREFIX="$prefix" timeout 30 wineserver -k >/dev/null 2>&1
  WINEPREFIX="$prefix" timeout 30 wineserver -w >/dev/null 2>&1
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$prefix"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

if [ ! -e "$base/system.reg" ]; then
  echo "on_screen.sh: no Wine prefix at $base" >&2
  exit 1
fi
cp -a "$base/.update-timestamp" "$base/system.reg" "$base/user.reg" "$base/userdef.reg" "$base/dosdevices" "$prefix/"
ln -s "$(cd "$base" && pwd)/drive_c" "$prefix/drive_c"
# A program that crashes ends there, with Wine's line naming the address:
# no debugger is started for it (one that hangs would hold the test).
sed -i 's/^"Debugger"="winedbg --auto %ld %ld"$/"Debugger"="no-debugger"/' "$prefix/system.reg"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$displays" </dev/null >/dev/null 2>&1 &
server=$!
for _ in $(seq 1 200); do
  [ -s "$displays" ] && break
  sleep 0.05
done
number=$(head -n 1 "$displays")
if [ -z "$number" ]; then
  echo "on_screen.sh: Xvfb could not be started" >&2
  exit 1
fi
DISPLAY=":$number" WINEPREFIX="$prefix" timeout -k 10 "$limit" "$@"
status=$?
[ "$status" -eq 124 ] && echo "on_screen.sh: stopped after $limit s: $*" >&2
exit $status
