#!/usr/bin/env bash
# A photo dropped on the welcome screen of the real window under Xvfb (see smoke_main.cpp, "drop").
#   drop.sh <cv-shell-smoke binary> <cv-drag-source binary> <photo> <screenshot.png>
set -euo pipefail
smoke=$1
source=$2
photo=$3
shot=$4
source "$(dirname "$0")/scratch.sh"
rm -f "$shot"
"$(dirname "$0")/xvfb.sh" "$smoke" drop "$dir/data" "$photo" "$shot" "$source"
