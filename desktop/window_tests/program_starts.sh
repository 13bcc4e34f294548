#!/usr/bin/env bash
# Starts the program under Xvfb with a fresh data folder and checks that it is still running
# after a few seconds (a start-up failure ends it at once with status 101) with a clean stderr.
#   program_starts.sh <corvane-studio binary>
set -uo pipefail
bin=$1
source "$(dirname "$0")/scratch.sh"
XDG_DATA_HOME=$dir/data XDG_CACHE_HOME=$dir/cache \
  "$(dirname "$0")/xvfb.sh" timeout -s TERM 6 "$bin" >"$dir/out" 2>"$dir/err"
status=$?
cat "$dir/err" >&2
if [[ $status -ne 124 ]]; then
  echo "the program ended with status $status before it was stopped" >&2
  exit 1
fi
if [[ -s "$dir/err" ]]; then
  echo "the program wrote to standard error" >&2
  exit 1
fi
if [[ ! -d "$dir/data/studio.corvane.desktop" ]]; then
  echo "no data folder under XDG_DATA_HOME" >&2
  exit 1
fi
echo "running after 6 s; data folder $dir/data/studio.corvane.desktop"
