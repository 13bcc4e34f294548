#!/usr/bin/env bash
# Import + chart generation of a 768 × 512 photo as whole processes, against a common
# command-line pipeline that does a comparable job, in pairs on one machine:
#   ours: cv-dispatch with image_import_path, then pattern_generate 240 × 240 / 64 colours /
#         Floyd–Steinberg / Lanczos3
#   peer: ImageMagick convert PHOTO -filter Lanczos -resize 240x240! png:- | pngquant --speed 4 64 -
#         with OMP_WAIT_POLICY=passive for the whole pipeline, its best: both are OpenMP programs,
#         whose idle threads otherwise spin on after their work (a fifth of a second on a machine
#         of many cores), which would count against the peer
# Prints the median wall time of each and the median of the per-pair ratios ours/peer (target: at
# most 0.4). Without ImageMagick or pngquant only our own times are printed.
#   import_vs_peer.sh <cv-dispatch> <photo.png> [pairs]   (CV_BENCH_QUICK=1: 3 pairs)
set -euo pipefail
dispatch=$1
photo=$2
pairs=${3:-21}
[[ -n "${CV_BENCH_QUICK:-}" ]] && pairs=3

calls=$(mktemp)
replies=$(mktemp)
trap 'rm -f "$calls" "$replies"' EXIT
printf 'image_import_path\t{"args":{"path":"%s"}}\n' "$photo" >"$calls"
printf 'pattern_generate\t{"args":{"doc_id":"$DOC","params":{"width":240,"height":240,"max_colors":64,"dither":"floyd_steinberg","cleanup_level":1,"resize_filter":"lanczos3","brightness":0,"contrast":0,"saturation":0,"seed":0,"brand":"dmc"}}}\n' >>"$calls"

# ImageMagick 6 installs convert (Debian also names it convert-im6.q16); version 7 is magick.
convert_cmd=()
for c in convert-im6.q16 magick convert; do
  if command -v "$c" >/dev/null 2>&1; then convert_cmd=("$c"); break; fi
done
peer=1
if ((${#convert_cmd[@]} == 0)) || ! command -v pngquant >/dev/null 2>&1; then peer=0; fi

now() { date +%s%N; }
# Our replies go to a file, as the peer's go to /dev/null: capturing them in the shell (a whole
# preview and chart, about 1.5 MB) took longer than the process itself. They are checked after
# the clock stops.
ours() { "$dispatch" <"$calls" >"$replies"; }
check_ours() {
  [[ $(grep -c '^ok' "$replies") -eq 2 ]] || { echo "a call failed: $(head -c 300 "$replies")" >&2; exit 1; }
}
# Both sides of the pipe are OpenMP programs: each is given the wait policy.
theirs() {
  OMP_WAIT_POLICY=passive "${convert_cmd[@]}" "$photo" -filter Lanczos -resize '240x240!' png:- |
    OMP_WAIT_POLICY=passive pngquant --speed 4 64 - >/dev/null
}

# One warm-up of each, then the pairs.
ours
check_ours
((peer)) && theirs
a=() b=() r=()
for ((i = 0; i < pairs; i++)); do
  t0=$(now); ours; t1=$(now)
  check_ours
  a+=($(((t1 - t0) / 1000)))
  if ((peer)); then
    t0=$(now); theirs; t1=$(now)
    b+=($(((t1 - t0) / 1000)))
    r+=($(awk -v x="${a[-1]}" -v y="${b[-1]}" 'BEGIN { printf "%.4f", x / y }'))
  fi
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "pairs: $pairs"
echo "ours (import + generate, whole process): median $(median "${a[@]}") us"
if ((peer)); then
  echo "peer (${convert_cmd[0]} | pngquant, OMP_WAIT_POLICY=passive): median $(median "${b[@]}") us"
  echo "ratio ours/peer: median $(median "${r[@]}") (target at most 0.4)"
else
  echo "peer tools missing (ImageMagick convert and pngquant): no ratio"
fi
