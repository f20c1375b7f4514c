#!/usr/bin/env bash
# Runs a command on a virtual X screen of its own: starts Xvfb on a free
# display (chosen by the server itself, so that parallel tests never race
# for a number), runs the command with DISPLAY set, stops the server and
# exits with the command's status.
#
#   on_screen.sh COMMAND [ARGUMENT...]
set -u
displays=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$displays" 2>/dev/null &
server=$!
for _ in $(seq 1 200); do
  [ -s "$displays" ] && break
  sleep 0.05
done
number=$(head -n 1 "$displays")
rm -f "$displays"
if [ -z "$number" ]; then
  echo "Xvfb could not be started" >&2
  kill "$server" 2>/dev/null
  exit 1
fi
DISPLAY=":$number" "$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit $status
