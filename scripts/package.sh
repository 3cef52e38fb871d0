#!/usr/bin/env bash
# Builds the Debian package velnor-music_<version>_amd64.deb into ./out/
#
#   scripts/package.sh [--build-dir DIR] [OUT-FOLDER]
#
# By default from a fresh build of its own (build-package/, no tests), so the
# package holds nothing but the checkout's sources; --build-dir packs an
# existing build folder instead (the tests' build, which CI packs after its
# tests ran), configured for /usr first. Prints the package's path last.
set -euo pipefail
cd "$(dirname "$0")/.."
build=""
if [[ ${1:-} == --build-dir ]]; then
  [[ $# -ge 2 ]] || { echo "usage: scripts/package.sh [--build-dir DIR] [OUT-FOLDER]" >&2; exit 2; }
  build=$2
  shift 2
fi
out="${1:-$PWD/out}"
./scripts/install-deps.sh
if [[ -z $build ]]; then
  build=build-package
  rm -rf "$build"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELNOR_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
else
  cmake -S . -B "$build" -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
fi
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/velnor-music_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/velnor-music_*_amd64.deb)
[[ -f ${debs[0]} ]] || { echo "package: cpack made no velnor-music_*_amd64.deb" >&2; exit 1; }
mkdir -p "$out"
cp "${debs[0]}" "$out/"
echo "package: $out/$(basename "${debs[0]}")"
