#!/usr/bin/env bash
# Start-up of the real window under Xvfb, as a user sees it: the time from starting the program
# until its window is mapped, and until the welcome screen is complete (the first screen capture
# that equals the settled screen), and their ratio (target: complete within 2 × the time to map).
# Each run starts a fresh Xvfb and a fresh data folder.
#   window_start.sh <corvane-studio> [runs]   (CV_BENCH_QUICK=1: one run)
set -uo pipefail

if [[ "${1:-}" == --inner ]]; then
  # Inside Xvfb: one run. Prints "map_seconds complete_seconds".
  bin=$2 settle=$3 dir=$4
  mkdir -p "$dir/frames"
  start=$(date +%s%N)
  XDG_DATA_HOME=$dir/data XDG_CACHE_HOME=$dir/cache "$bin" >/dev/null 2>"$dir/stderr" &
  pid=$!
  wid=""
  while [[ -z "$wid" ]]; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "the program ended before its window showed" >&2
      cat "$dir/stderr" >&2
      exit 1
    fi
    wid=$(xwininfo -root -tree 2>/dev/null | awk '/"Corvane Studio"/ { print $1; exit }')
    if [[ -n "$wid" ]] && ! xwininfo -id "$wid" 2>/dev/null | grep -q IsViewable; then wid=""; fi
    [[ -n "$wid" ]] || sleep 0.005
  done
  mapped=$(date +%s%N)
  # Capture the window as fast as possible until the screen has long settled.
  i=0
  while (($(date +%s%N) - mapped < settle * 1000000000)); do
    now=$(date +%s%N)
    xwd -silent -id "$wid" -out "$dir/frames/$(printf %05d $i)_$((now - start))" 2>/dev/null
    i=$((i + 1))
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  frames=("$dir"/frames/*)
  last=${frames[-1]}
  complete=""
  for f in "${frames[@]}"; do
    if cmp -s "$f" "$last"; then complete=${f##*_}; break; fi
  done
  awk -v m=$((mapped - start)) -v c="$complete" 'BEGIN { printf "%.3f %.3f\n", m / 1e9, c / 1e9 }'
  exit 0
fi

bin=$1
runs=${2:-7}
settle=6
if [[ -n "${CV_BENCH_QUICK:-}" ]]; then runs=1; settle=3; fi
for tool in Xvfb xwininfo xwd; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool missing: no figures"; exit 0; }
done

maps=() completes=() ratios=()
for ((r = 0; r < runs; r++)); do
  dir=$(mktemp -d)
  line=$("$(dirname "$0")/../desktop/window_tests/xvfb.sh" bash "$0" --inner "$bin" "$settle" "$dir")
  status=$?
  rm -rf "$dir"
  ((status == 0)) || exit 1
  read -r m c <<<"$line"
  maps+=("$m") completes+=("$c")
  ratios+=("$(awk -v m="$m" -v c="$c" 'BEGIN { printf "%.2f", c / m }')")
  echo "run $((r + 1)): window mapped after $m s, welcome screen complete after $c s (${ratios[-1]} x)"
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "median: mapped $(median "${maps[@]}") s, complete $(median "${completes[@]}") s, ratio $(median "${ratios[@]}") (target at most 2)"
