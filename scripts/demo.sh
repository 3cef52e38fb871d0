#!/usr/bin/env bash
# Sets up, builds and renders the demo overlay into ./overlay.png.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
out="$PWD/overlay.png"
cd build/stage
./velnor-host render --frames 3 --out "$out"
echo "demo: wrote $out"
