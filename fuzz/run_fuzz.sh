#!/bin/sh
# Builds the fuzz targets with clang and libFuzzer in a separate build folder and runs each one
# for a bounded time.
#   run_fuzz.sh <source root> <work folder> <seconds per target> <cmake generator> <target:seed[,seed...]>...
# where each seed is a folder of seed files or one file.
# Exit status 77 (skipped) when clang or the libFuzzer runtime is not installed.
set -eu

src=$1
work=$2
seconds=$3
generator=$4
shift 4

if ! command -v clang >/dev/null 2>&1 || ! command -v clang++ >/dev/null 2>&1; then
  echo "clang is not installed: fuzzing skipped"
  exit 77
fi

mkdir -p "$work/probe"
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
  >"$work/probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$work/probe/probe.cpp" -o "$work/probe/probe" \
  >"$work/probe/log.txt" 2>&1; then
  cat "$work/probe/log.txt"
  echo "clang has no libFuzzer runtime (libclang-rt-dev): fuzzing skipped"
  exit 77
fi

# Build-time tools of the tree run uninstrumented; the sanitizers only touch the fuzzed units.
cmake -S "$src" -B "$work/build" -G "$generator" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCV_FUZZ_STANDALONE=ON -DCV_BUILD_SHELL=OFF -DCV_BUILD_WEB=OFF -DCV_BUILD_BENCH=OFF >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; exit 1; }

targets=""
for spec in "$@"; do targets="$targets ${spec%%:*}"; done
# shellcheck disable=SC2086
cmake --build "$work/build" --target $targets

status=0
for spec in "$@"; do
  target=${spec%%:*}
  seeds=${spec#*:}
  corpus="$work/corpus/$target"
  mkdir -p "$corpus" "$work/artifacts/$target"
  # Seeds are every file below the seed folders (image seeds sit in one folder per format).
  old_ifs=$IFS
  IFS=,
  for folder in $seeds; do
    find "$folder" -type f ! -name '*.md' -exec cp {} "$corpus"/ \; 2>/dev/null || true
  done
  IFS=$old_ifs
  dict="$src/fuzz/dict/$target.dict"
  set -- -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -max_len=262144 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/$target/"
  [ -f "$dict" ] && set -- "$@" -dict="$dict"
  echo "== $target for ${seconds}s"
  bin=$(find "$work/build" -type f -name "$target" -perm -u+x | head -n 1)
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 "$bin" "$@" "$corpus"; then
    echo "$target found a failure; reproducer in $work/artifacts/$target"
    status=1
  fi
done
exit $status
