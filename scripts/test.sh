#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (C++ units, interface unit tests, browser
# tests, the real window under Xvfb, fuzzing smoke runs and the benchmarks in quick mode); then
# builds the core alone once more as a Release build and runs its unit tests there, since no
# result of the core may depend on the optimisation level; and once more with AddressSanitizer
# and UndefinedBehaviorSanitizer, where its unit tests must run clean.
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

# Sanitizers: -O1 keeps the build short; any report ends the test that made it. The build's own
# tools run instrumented too, without leak checks; the tests check for leaks (apart from those
# inside system libraries, scripts/lsan.supp).
SANITIZE_DIR=${SANITIZE_BUILD_DIR:-build-sanitize}
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$SANITIZE_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize \
  -DCMAKE_C_FLAGS="-O1 -g1 $sanitize" -DCMAKE_CXX_FLAGS="-O1 -g1 $sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" \
  -DCV_BUILD_SHELL=OFF -DCV_BUILD_WEB=OFF -DCV_BUILD_BENCH=OFF -DCV_BUILD_FUZZ=OFF
ASAN_OPTIONS=detect_leaks=0 cmake --build "$SANITIZE_DIR" --parallel "$(nproc)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp" \
  ctest --test-dir "$SANITIZE_DIR" --output-on-failure --parallel "$(nproc)" --timeout 900
