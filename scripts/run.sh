#!/usr/bin/env bash
# Installs what is missing, builds the program (with the interface it embeds, and nothing of the
# tests, benchmarks or fuzz targets), and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
# A Node brought by the set-up (where the system's is too old for the interface's toolchain).
if [[ -d .tools/node/bin ]]; then export PATH="$PWD/.tools/node/bin:$PATH"; fi
bash scripts/install-deps.sh
bash scripts/build.sh corvane-studio
BIN=${BUILD_DIR:-build}/desktop/corvane-studio
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  exec xvfb-run -a "$BIN"
fi
exec "$BIN"
