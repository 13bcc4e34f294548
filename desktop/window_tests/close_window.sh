#!/usr/bin/env bash
# Closing the real window under Xvfb (see close_main.cpp): both phases must end with status 0.
#   close_window.sh <cv-close-window binary> <photo> <out dir>
set -euo pipefail
bin=$1
photo=$2
out=$3
source "$(dirname "$0")/scratch.sh"
mkdir -p "$out"
for phase in unsaved save clean; do
  mkdir -p "$dir/$phase"
  "$(dirname "$0")/xvfb.sh" "$bin" "$phase" "$dir/$phase" "$photo" "$out"
done
# "Save" in the question wrote the project before the window closed.
if [ ! -s "$dir/save/saved-on-close.cvstudio" ]; then
  echo "FAIL the project saved from the close question was not written" >&2
  exit 1
fi
