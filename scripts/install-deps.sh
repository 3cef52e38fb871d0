#!/usr/bin/env bash
# Installs every Debian 12 package the project needs. Idempotent and quiet;
# returns at once when everything is already present.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config clang-format clang lld libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libpng-dev
  # engine hosting and the C# sibling programs
  libmono-2.0-dev libmonosgen-2.0-1 libmono-corlib4.5-dll libmono-system-core4.0-cil
  mono-mcs mono-runtime libmono-system4.0-cil libmono-posix4.0-cil ca-certificates-mono openssl
  # the engine's settings form and the companion's window (Windows Forms on Mono)
  libmono-system-windows-forms4.0-cil libmono-system-drawing4.0-cil libgdiplus
  # the engine's fuzz targets: a coverage-instrumented copy of the engine
  libmono-cecil-cil
  # the engine's managed unit tests (tests/engine_unit)
  libnunit-cil-dev nunit-console
  # text rendering
  libpango1.0-dev libcairo2-dev fontconfig libfontconfig-dev
  fonts-noto-cjk fonts-liberation2 fonts-noto-color-emoji
  # OBS Studio bridge and its headless test (obs-studio holds OBS's own filters and
  # text source, obs-filters.so and text-freetype2.so, which the bridge's tests and the
  # side-by-side benchmark load; obs-plugins has neither)
  libobs-dev obs-studio xvfb libgl1-mesa-dri libegl-mesa0 libx11-dev
  # the module's message boxes in OBS Studio's own Qt 5
  qtbase5-dev
  # live chat test peers: plain IRC, IRCv3 with flood limits, and node for the npm chat
  # client libraries (tests/npm) run against the protocol fixtures
  ngircd ii inspircd nodejs
  # Bilibili live danmaku: the engine's JSON (System.Json) and brotli bodies (libbrotlidec);
  # the loopback live-room fixture of the tests
  libmono-system-json4.0-cil libbrotli1
  python3-websockets python3-brotli
  # misc tools used by tests (xdotool drives the settings form and the companion's
  # window on a private display; a window manager raises and closes windows;
  # ImageMagick's display stands for another window; xprop tells when the window
  # manager runs)
  python3 procps xdotool openbox imagemagick x11-utils
  # the Debian package: CPack's dependency scan, lintian, the fresh root of the install test
  dpkg-dev file lintian debootstrap
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# npm comes with some builds of nodejs; Debian's own nodejs needs the npm package.
command -v npm >/dev/null || missing+=(npm)

# The test-side npm packages, as tests/npm/package-lock.json locks them; again
# only when the lock changed since the last install.
npm_tools() {
  local folder
  folder="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/npm"
  [ -f "$folder/package-lock.json" ] || return 0
  cmp -s "$folder/package-lock.json" "$folder/node_modules/.installed-lock" && return 0
  echo "install-deps: npm ci in $folder" >&2
  (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error >/dev/null &&
    cp package-lock.json node_modules/.installed-lock)
}

if [ ${#missing[@]} -eq 0 ]; then
  npm_tools
  exit 0
fi

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${missing[*]}" >&2
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
npm_tools
