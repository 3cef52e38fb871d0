#!/bin/sh
# Builds the benchmarks in Release and runs one; the goal table comes last.
# Usage: bench/run.sh [Google Benchmark flags...]   velnor_bench, the frame's work
#        bench/run.sh --obs [--reps N] [--frames N] [--rows FILTER] [--pictures DIR] [--only ours|peer]
#                                                  velnor_obs_bench, beside OBS Studio's text source
#        bench/run.sh --queue [--cycles N] [--gap-ms MS] [--answer-gap-ms MS] [--csv FILE]
#                                                  velnor_queue_latency, the companion's actions
#   BUILD_DIR  build directory (default: build-bench next to this folder)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
program=velnor_bench
if [ "${1:-}" = --obs ]; then
  program=velnor_obs_bench
  shift
elif [ "${1:-}" = --queue ]; then
  program=velnor_queue_latency
  shift
fi
generator=
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
  generator="-G Ninja"
fi
# shellcheck disable=SC2086
cmake -S "$root" -B "$build" $generator -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target "$program" -j "${JOBS:-4}"
exec "$build/bench/$program" "$@"
