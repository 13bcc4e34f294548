#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (C++ units, interface unit tests, browser
# tests, the real window under Xvfb, fuzzing smoke runs and the benchmarks in quick mode).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
cd "${BUILD_DIR:-build}"
ctest --output-on-failure --parallel "$(nproc)" --timeout 900
