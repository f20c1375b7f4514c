#!/usr/bin/env bash
# Runs a command that shows Wine windows on a virtual X screen of its own,
# under a wineserver of its own (tests/support/own_wineserver.sh), so that
# window tests can run side by side with each other and with the run's
# other Wine programs: Wine's desktop belongs to its wineserver and lives
# on the display that server's first window saw, and dies with that
# display.
#
#   on_screen.sh SECONDS COMMAND [ARGUMENT...]
#
# Xvfb picks a free display itself (so parallel tests never race for a
# number). The command is stopped after SECONDS, Wine before its screen;
# the exit status is the command's (124 when it was stopped).
set -u
limit=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
displays=$(mktemp "${TMPDIR:-/tmp}/quorvex-screen.XXXXXX")
server=

cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -f "$displays"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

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
DISPLAY=":$number" timeout -k 10 "$limit" "$here/../support/own_wineserver.sh" "$@"
status=$?
[ "$status" -eq 124 ] && echo "on_screen.sh: stopped after $limit s: $*" >&2
exit $status
