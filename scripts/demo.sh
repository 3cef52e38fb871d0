#!/usr/bin/env bash
# Sets up, builds and renders the demo overlay into ./overlay.png.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
out="$PWD/overlay.png"
# The demo's own user folders, so that the user's settings and request file
# are left alone: the engine makes its settings there and reads the sample
# requests from the state folder.
user="$PWD/build/demo-user"
rm -rf "$user"
mkdir -p "$user/config" "$user/state/velnor-music"
cp demo/requests.txt "$user/state/velnor-music/requests.txt"
# A runtime folder of its own too: in the user's one, an OBS Studio or host
# already running would serve the song list, and the demo would draw that
# instead of the sample requests. The companion prints its list rather than
# flashing its window on the desktop for the moment the demo runs.
runtime="$(mktemp -d "${TMPDIR:-/tmp}/velnor-demo-XXXXXX")"
trap 'rm -rf "$runtime"' EXIT
cd build/stage
XDG_CONFIG_HOME="$user/config" XDG_STATE_HOME="$user/state" VELNOR_RUNTIME_DIR="$runtime" \
  VELNOR_COMPANION_WINDOW=0 ./velnor-host render --frames 3 --out "$out"
echo "demo: wrote $out"
