#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (C++ units, interface unit tests, browser
# tests, the real window under Xvfb, fuzzing smoke runs and the benchmarks in quick mode); then
# builds the core alone once more as a Release build and runs its unit tests there, since no
# result of the core may depend on the optimisation level.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" --timeout 900

RELEASE_DIR=${RELEASE_BUILD_DIR:-build-release}
cmake -S . -B "$RELEASE_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCV_BUILD_SHELL=OFF -DCV_BUILD_WEB=OFF -DCV_BUILD_BENCH=OFF -DCV_BUILD_FUZZ=OFF
cmake --build "$RELEASE_DIR" --parallel "$(nproc)"
ctest --test-dir "$RELEASE_DIR" --output-on-failure --parallel "$(nproc)" --timeout 900
