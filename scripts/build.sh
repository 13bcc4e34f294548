#!/usr/bin/env bash
# Configures and builds into build/ (optimised: the JSON and colour work is slow without
# optimisation): everything, or only the targets named and what they need.
#   build.sh [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
# A Node brought by the set-up (where the system's is too old for the interface's toolchain).
if [[ -d .tools/node/bin ]]; then export PATH="$PWD/.tools/node/bin:$PATH"; fi
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$BUILD_DIR" --parallel "$(nproc)" "${targets[@]}"
