#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test:
# the plain build's suite, the Debian package of that build (lintian, an
# install test in a fresh root), then the same suite built with
# AddressSanitizer and UndefinedBehaviorSanitizer. Every part always runs;
# each is reported, and the script fails when any failed.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)
# The engine answers in the user's language; the tests that are not about
# the language expect the English of a neutral locale, whatever the caller's.
export LANG=C.UTF-8
unset LANGUAGE LC_ALL LC_MESSAGES
started=$SECONDS

plain=passed
if cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  >/dev/null &&
  cmake --build build -j"$jobs"; then
  ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600 || plain=failed
else
  plain="failed to build"
fi
plainSeconds=$((SECONDS - started))

# The Debian package of this build: lintian finds no error in it, and it
# installs into a fresh Debian 12 root, works there from the system's
# folders and goes away again without the user's files (a step of its own,
# alone: it installs and removes packages).
package=passed
packageStarted=$SECONDS
if [[ $plain == "failed to build" ]]; then
  package="not built"
elif ! { ./scripts/package.sh --build-dir build out &&
  lintian --fail-on error out/velnor-music_*_amd64.deb &&
  ./scripts/install-test.sh out/velnor-music_*_amd64.deb build; }; then
  package=failed
fi
packageSeconds=$((SECONDS - packageStarted))
sanitizedStarted=$SECONDS

sanitized=passed
if cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELNOR_SANITIZE=ON \
  >/dev/null && cmake --build build-asan -j"$jobs"; then
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # Quoted for the sanitizers' own option parser, which ends a value at a
  # blank or a colon: the checkout may live under such a folder.
  export LSAN_OPTIONS="suppressions='$PWD/tests/faults/lsan.supp'"
  asan_supp="suppressions='$PWD/tests/asan.supp'"
  # The soak is the plain build's (its memory figure means nothing under ASan).
  ASAN_OPTIONS=detect_leaks=1:$asan_supp ctest --test-dir build-asan --output-on-failure -j"$jobs" \
    --timeout 600 -LE soak -E '^(Obs(Bridge|Frames)|StripEquivalence)\.' || sanitized=failed
  # libobs and the Mesa drivers it loads keep memory in modules that are gone
  # by the time the leak checker runs, so no suppression can name them: the
  # OBS Studio tests run with every memory error check but the leak check.
  ASAN_OPTIONS=detect_leaks=0:$asan_supp ctest --test-dir build-asan --output-on-failure -j"$jobs" \
    --timeout 600 -R '^(Obs(Bridge|Frames)|StripEquivalence)\.' || sanitized=failed
else
  sanitized="failed to build"
fi

echo
echo "plain build:     $plain (${plainSeconds} s)"
echo "package:         $package (${packageSeconds} s)"
echo "sanitizer build: $sanitized ($((SECONDS - sanitizedStarted)) s)"
[[ $plain == passed && $package == passed && $sanitized == passed ]]
