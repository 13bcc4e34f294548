#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (C++ units, interface unit tests, browser
# tests, the real window under Xvfb, fuzzing smoke runs and the benchmarks in quick mode); then
# builds the core alone once more as a Release build and runs its unit tests there, since no
# result of the core may depend on the optimisation level; and once more with AddressSanitizer
# and UndefinedBehaviorSanitizer, where its unit tests must run clean.
#
# Every stage runs, whatever the one before it gave, so that each one's results are seen. When
# one failed the command ends by naming the failed stages, then repeats the closing lines of each
# stage's test run (so that it still ends with a test runner's summary, a failed one last), and
# exits with status 1.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1
# A Node brought by the set-up (where the system's is too old for the interface's toolchain).
if [[ -d .tools/node/bin ]]; then export PATH="$PWD/.tools/node/bin:$PATH"; fi

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
failed=()
ran=()

# run_tests NAME CTEST-ARGS...: runs ctest, keeping a copy of its output for the closing recap.
run_tests() {
  local name=$1
  shift
  ran+=("$name")
  ctest "$@" 2>&1 | tee "$logs/$name.log"
  ((PIPESTATUS[0] == 0)) || failed+=("$name tests")
}

BUILD_DIR=${BUILD_DIR:-build}
if bash scripts/build.sh; then
  run_tests main --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" --timeout 900
else
  failed+=("main build")
fi

RELEASE_DIR=${RELEASE_BUILD_DIR:-build-release}
if cmake -S . -B "$RELEASE_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCV_BUILD_SHELL=OFF -DCV_BUILD_WEB=OFF -DCV_BUILD_BENCH=OFF -DCV_BUILD_FUZZ=OFF &&
  cmake --build "$RELEASE_DIR" --parallel "$(nproc)"; then
  run_tests release --test-dir "$RELEASE_DIR" --output-on-failure --parallel "$(nproc)" --timeout 900
else
  failed+=("release build")
fi

# Sanitizers: -O1 keeps the build short; any report ends the test that made it. The build's own
# tools run instrumented too, without leak checks; the tests check for leaks (apart from those
# inside system libraries, scripts/lsan.supp).
SANITIZE_DIR=${SANITIZE_BUILD_DIR:-build-sanitize}
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
if cmake -S . -B "$SANITIZE_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize \
  -DCMAKE_C_FLAGS="-O1 -g1 $sanitize" -DCMAKE_CXX_FLAGS="-O1 -g1 $sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" \
  -DCV_BUILD_SHELL=OFF -DCV_BUILD_WEB=OFF -DCV_BUILD_BENCH=OFF -DCV_BUILD_FUZZ=OFF &&
  ASAN_OPTIONS=detect_leaks=0 cmake --build "$SANITIZE_DIR" --parallel "$(nproc)"; then
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp" \
    run_tests sanitize --test-dir "$SANITIZE_DIR" --output-on-failure --parallel "$(nproc)" --timeout 900
else
  failed+=("sanitize build")
fi

((${#failed[@]} == 0)) && exit 0

echo
echo "Failed stages: $(printf '%s, ' "${failed[@]}" | sed 's/, $//')"
# Each test run's summary again, from its pass rate to its end: those that passed first, so that
# a failed run's list of failed tests is what the output ends with.
recap() {
  echo
  echo "== $1 tests =="
  sed -n '/^[0-9]*% tests passed/,$p' "$logs/$1.log"
}
for name in "${ran[@]+"${ran[@]}"}"; do
  [[ " ${failed[*]} " == *" $name tests "* ]] || recap "$name"
done
for name in "${ran[@]+"${ran[@]}"}"; do
  [[ " ${failed[*]} " != *" $name tests "* ]] || recap "$name"
done
exit 1
