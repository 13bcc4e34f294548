#!/usr/bin/env bash
# A window test program under Xvfb (output_window_main.cpp, look_window_main.cpp).
#   output_window.sh <cv-output-window binary> <phase> <photo> <out dir>
set -euo pipefail
bin=$1
phase=$2
photo=$3
out=$4
source "$(dirname "$0")/scratch.sh"
mkdir -p "$out"
"$(dirname "$0")/xvfb.sh" "$bin" "$phase" "$dir" "$photo" "$out"
