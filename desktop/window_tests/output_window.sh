#!/usr/bin/env bash
# A window test program under Xvfb (output_window_main.cpp, look_window_main.cpp, guard_main.cpp).
#   output_window.sh <cv-output-window binary> <phase> <photo> <out dir> [more arguments...]
# CV_XVFB_SCREEN (WxHxD) sets the server's screen size.
set -euo pipefail
bin=$1
phase=$2
photo=$3
out=$4
source "$(dirname "$0")/scratch.sh"
mkdir -p "$out"
"$(dirname "$0")/xvfb.sh" ${CV_XVFB_SCREEN:+-s "$CV_XVFB_SCREEN"} "$bin" "$phase" "$dir" "$photo" "$out" "${@:5}"
