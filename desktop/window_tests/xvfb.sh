#!/usr/bin/env bash
# Runs a command on a private Xvfb server whose display number the server picks itself
# (-displayfd), so that any number of these runs may start at the same moment. (xvfb-run -a looks
# for a free number before it starts the server, and two runs that look at once take the same one.)
#   xvfb.sh [-s WxHxD] command [args...]
# Exits with the command's status; 125 when the server does not start.
# -noreset: by default the server resets when its last client goes, and a client that connects
# during the reset is refused ("cannot open display"); a test that polls with short-lived X tools
# (xwininfo, xwd) before the program connects would race it.
set -uo pipefail
screen=1400x1000x24
if [[ ${1:-} == -s ]]; then
  screen=$2
  shift 2
fi
dir=$(mktemp -d)
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/log" &
server=$!
cleanup() {
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
# The server writes its display number once it accepts connections (or closes the pipe on failure).
if ! read -r -t 30 number <"$dir/display" || [[ ! $number =~ ^[0-9]+$ ]]; then
  echo "xvfb.sh: Xvfb did not start" >&2
  cat "$dir/log" >&2
  exit 125
fi
DISPLAY=:$number "$@"
