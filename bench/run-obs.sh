#!/bin/sh
# Builds the libobs side-by-side benchmark in Release and runs it: our source
# beside OBS Studio's FreeType 2 text source in headless libobs.
# Usage: bench/run-obs.sh [--reps N] [--frames N] [--rows FILTER] [--pictures DIR]
#   BUILD_DIR  build directory (default: build-bench next to this folder)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
generator=
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
  generator="-G Ninja"
fi
# shellcheck disable=SC2086
cmake -S "$root" -B "$build" $generator -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target velnor_obs_bench -j "${JOBS:-4}"
exec "$build/bench/velnor_obs_bench" "$@"
