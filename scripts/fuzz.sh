#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs one of them.
#
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
#   scripts/fuzz.sh list
#
# TARGET is one of: shared_record window_proc window_frames text_numbers
# scene_file control_lines plugin_settings window_entries, the engine's
# engine_irc engine_commands engine_settings engine_request_file
# engine_saved_list engine_danmaku, and the companion's companion_record (managed code on
# Mono, coverage from an instrumented copy of the assembly: see fuzz/engine/). The run starts from the checked-in
# corpus (fuzz/corpus/TARGET) and keeps what it finds in
# build-fuzz/corpus/TARGET; a crash leaves its
# input in build-fuzz/crashes/. Copy a crash input into fuzz/corpus/TARGET
# once it is fixed, so that every build replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
targets="shared_record window_proc window_frames text_numbers scene_file"
targets+=" control_lines plugin_settings window_entries"
targets+=" engine_irc engine_commands engine_settings engine_request_file engine_saved_list"
targets+=" engine_danmaku"
targets+=" companion_record"
if [[ $# -ge 1 && $1 == list ]]; then
  echo "$targets"
  exit 0
fi
if [[ $# -lt 2 ]] || ! [[ " $targets " == *" $1 "* ]] || ! [[ $2 =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]; targets: $targets" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
build=build-fuzz
# One configure and build at a time, so that runs started together share it:
# the lock is the build folder itself, opened for reading (nothing is made or
# written outside the checkout).
mkdir -p "$build"
exec 9<"$build"
flock 9
if [[ ! -f $build/CMakeCache.txt ]]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELNOR_FUZZ=ON -DVELNOR_SANITIZE=ON -DVELNOR_BUILD_OBS=OFF \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
fi
cmake --build "$build" --target "fuzz_$target" -j"$(nproc)" >/dev/null
flock -u 9
mkdir -p "$build/corpus/$target" "$build/crashes"
leaks=1
extra=()
# Mono keeps what it allocates for the life of the process (its JIT code, its
# heap): no leak check for the managed targets, neither per input nor at exit.
if [[ $target == engine_* || $target == companion_* ]]; then
  leaks=0
  extra+=(-detect_leaks=0)
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=$leaks:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Scene files nested 100 000 deep (200 kB) are among the inputs that matter.
max_len=4096
[[ $target == scene_file ]] && max_len=262144
exec "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=30 \
  -print_final_stats=1 -artifact_prefix="$build/crashes/$target-" "${extra[@]}" "$@" \
  "$build/corpus/$target" "fuzz/corpus/$target"
