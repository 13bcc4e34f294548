#!/usr/bin/env bash
# Installs what is missing, builds the program (with the interface it embeds, and nothing of the
# tests, benchmarks or fuzz targets), and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh corvane-studio
BIN=${BUILD_DIR:-build}/desktop/corvane-studio
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  exec xvfb-run -a "$BIN"
fi
exec "$BIN"
