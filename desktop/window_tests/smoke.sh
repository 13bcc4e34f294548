#!/usr/bin/env bash
# Two runs of the real window under Xvfb on one fresh data folder (see smoke_main.cpp).
#   smoke.sh <cv-shell-smoke binary> <screenshot.png>
set -euo pipefail
bin=$1
shot=$2
source "$(dirname "$0")/scratch.sh"
token="t$$-$RANDOM"
rm -f "$shot"
"$(dirname "$0")/xvfb.sh" "$bin" first "$dir/data" "$token" "$shot"
"$(dirname "$0")/xvfb.sh" "$bin" second "$dir/data" "$token"
