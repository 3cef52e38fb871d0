#!/usr/bin/env bash
# Installs the OBS Studio plugin "velnor-music" for the current user:
#   <config>/obs-studio/plugins/velnor-music/bin/64bit/velnor-music.so   the module
#   <config>/obs-studio/plugins/velnor-music/data/lib/                   the host API and platform libraries
#   <config>/obs-studio/plugins/velnor-music/data/plugins/               the plugin package
#   <config>/obs-studio/plugins/velnor-music/data/locale/                the module's texts
# where <config> is $XDG_CONFIG_HOME, else ~/.config. Builds nothing: it copies
# what the build made (default build folder ./build; pass another as $1).
# An installed copy is replaced whole, by a rename, so an OBS Studio that is
# running keeps the files it has open; the streamer's own files are kept.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build}"
module="$build/obs/velnor-music.so"
stage="$build/stage"

fail() { echo "install: $*" >&2; exit 1; }
[ -f "$module" ] || fail "no module at $module (build first: cmake --build $build)"
[ -f "$stage/lib/libVelnorHostApi.so" ] || fail "no host API library in $stage/lib"
[ -f "$stage/lib/libVelnorPlatform.so" ] || fail "no platform library in $stage/lib"
[ -f "$stage/plugins/VelnorMusic.so" ] || fail "no plugin at $stage/plugins/VelnorMusic.so"
[ -d "$stage/plugins/VelnorMusic" ] || fail "no package folder $stage/plugins/VelnorMusic"
[ -f "$build/obs/data/locale/en-US.ini" ] || fail "no module texts in $build/obs/data/locale"

config="${XDG_CONFIG_HOME:-${HOME:?HOME is not set}/.config}"
plugins="$config/obs-studio/plugins"
target="$plugins/velnor-music"
mkdir -p "$plugins"
new="$(mktemp -d "$plugins/.velnor-music.XXXXXX")"
trap 'rm -rf "$new"' EXIT

mkdir -p "$new/bin/64bit" "$new/data/lib" "$new/data/plugins"
cp "$module" "$new/bin/64bit/velnor-music.so"
cp -P "$stage"/lib/*.so* "$new/data/lib/"
cp "$stage/plugins/VelnorMusic.so" "$new/data/plugins/"
cp -R "$stage/plugins/VelnorMusic" "$new/data/plugins/"
cp -R "$build/obs/data/locale" "$new/data/"
chmod 0755 "$new"

# An update keeps what the streamer made or edited: the settings files of the
# package, and everything beside lib/, plugins/ and locale/ in data/ (the
# request file, for one).
if [ -d "$target/data" ]; then
  for f in settings.ini cantorel.ini; do
    if [ -f "$target/data/plugins/VelnorMusic/$f" ]; then
      cp -p "$target/data/plugins/VelnorMusic/$f" "$new/data/plugins/VelnorMusic/$f"
    fi
  done
  for entry in "$target/data"/* "$target/data"/.[!.]*; do
    [ -e "$entry" ] || continue
    case "$(basename "$entry")" in lib | plugins | locale) continue ;; esac
    cp -Rp "$entry" "$new/data/"
  done
fi

old=""
if [ -e "$target" ]; then
  old="$plugins/.velnor-music.old.$$"
  mv "$target" "$old"
fi
mv "$new" "$target"
trap - EXIT
[ -n "$old" ] && rm -rf "$old"
echo "install: velnor-music installed in $target"
