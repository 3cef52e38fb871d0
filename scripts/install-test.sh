#!/usr/bin/env bash
# Installs the Debian package the way a streamer does (apt-get install
# ./velnor-music_*.deb) into a fresh Debian 12 root made with debootstrap,
# runs the tests of the installed package there (headless libobs finds the
# module in the system's folder and draws the list; velnor-host runs from
# the PATH), then removes the package and checks that it took all of its
# files and none of the user's.
#
#   scripts/install-test.sh PACKAGE.deb [BUILD-FOLDER]
#
# BUILD-FOLDER (default ./build) holds the test program
# tests/obs/obs_system_install_tests. Needs root (sudo is used otherwise).
# The root lives in a mount namespace of its own, so nothing stays mounted
# whatever happens; it is deleted afterwards.
#
# VELNOR_INSTALL_ROOT=host installs on this machine itself instead (and
# removes the package again); on CI that is also done when no fresh root can
# be made. VELNOR_DEBIAN_MIRROR names the mirror for debootstrap.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $# -lt 1 || ! -f $1 ]]; then
  echo "usage: scripts/install-test.sh PACKAGE.deb [BUILD-FOLDER]" >&2
  exit 2
fi
if [[ $(id -u) -ne 0 ]]; then exec sudo --preserve-env=CI,VELNOR_INSTALL_ROOT,VELNOR_DEBIAN_MIRROR "$0" "$@"; fi
deb="$(realpath "$1")"
build="$(realpath "${2:-build}")"
tests="$build/tests/obs/obs_system_install_tests"
[[ -x $tests ]] || { echo "install-test: no $tests (build first)" >&2; exit 1; }
mirror="${VELNOR_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
export DEBIAN_FRONTEND=noninteractive
say() { echo "install-test: $*"; }
started=$SECONDS
lap() { say "$1 ($((SECONDS - started)) s so far)"; }

# What a streamer's machine does, given a way to run a command in it ($@ of
# "inside"): install, test, make the user's files, remove, check.
exercise() {
  inside cp "$deb" /tmp/velnor-music.deb 2>/dev/null || true
  inside apt-get install -y -q /tmp/velnor-music.deb >/dev/null
  lap "installed $(basename "$deb") and what it pulls in"
  inside apt-get install -y -q --no-install-recommends xvfb libgl1-mesa-dri libegl-mesa0 >/dev/null
  inside env VELNOR_EXPECT_INSTALLED=1 /tmp/velnor-tests/obs_system_install_tests
  lap "the installed package passed its tests"

  # A user's files: made by the package on first use, and one of the user's own.
  inside /bin/sh -ec '
    rm -rf /tmp/velnor-streamer && mkdir -p /tmp/velnor-streamer/.config/velnor-music
    cd /tmp/velnor-streamer
    echo "supportGroup=mine" > .config/velnor-music/settings.ini
    HOME=/tmp/velnor-streamer XDG_RUNTIME_DIR= velnor-host render --out /tmp/velnor-streamer/o.png >/dev/null
    find /tmp/velnor-streamer -type f -exec md5sum {} + | sort -k2 > /tmp/velnor-streamer.sums
    test -f .config/velnor-music/cantorel.ini && test -f .local/state/velnor-music/requests.txt'
  inside apt-get remove -y -q velnor-music >/dev/null
  inside /bin/sh -ec '
    for gone in /usr/bin/velnor-host /usr/lib/x86_64-linux-gnu/velnor-music \
                /usr/lib/x86_64-linux-gnu/obs-plugins/velnor-music.so /usr/share/doc/velnor-music; do
      if [ -e "$gone" ] || [ -L "$gone" ]; then echo "left after removal: $gone" >&2; exit 1; fi
    done
    find /tmp/velnor-streamer -type f -exec md5sum {} + | sort -k2 | cmp - /tmp/velnor-streamer.sums'
  lap "removed: the package took its files and left the user's"
}

on_host() {
  say "installing on this machine itself"
  inside() {
    case "$1" in
      cp) cp "$2" "$3" ;;
      *) "$@" ;;
    esac
  }
  mkdir -p /tmp/velnor-tests
  cp "$tests" /tmp/velnor-tests/
  trap 'apt-get remove -y -q velnor-music >/dev/null 2>&1 || true; rm -rf /tmp/velnor-tests /tmp/velnor-streamer*' EXIT
  apt-get update -qq
  exercise
}

root=""
in_fresh_root() {
  root="$(mktemp -d /var/tmp/velnor-root.XXXXXX)"
  chmod 0755 "$root"  # apt downloads as its own user, which must reach the root
  # Deleted only once no mount of the namespace can be left (it has ended).
  trap '[[ -n $root ]] && rm -rf --one-file-system "$root"' EXIT
  if ! debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.log" 2>&1; then
    tail -5 "$root.log" >&2
    rm -f "$root.log"
    return 3
  fi
  rm -f "$root.log"
  lap "made a fresh Debian 12 root with debootstrap"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  mkdir -p "$root/tmp/velnor-tests"
  cp "$tests" "$root/tmp/velnor-tests/"
  cp "$deb" "$root/tmp/velnor-music.deb"
  # The chroot's /proc, /sys and /dev exist in a private mount namespace only.
  local rc=0
  unshare --mount --propagation private /bin/bash -ec "
    mount -t proc proc '$root/proc'
    mount -t sysfs sysfs '$root/sys'
    mount --rbind /dev '$root/dev'
    chroot '$root' apt-get update -qq
    $(declare -f say lap exercise)
    deb='$deb' started=$started SECONDS=$SECONDS
    inside() { if [ \"\$1\" = cp ]; then return 0; fi; chroot '$root' \"\$@\"; }
    exercise" || rc=$?
  # The namespace has ended: nothing is mounted in the root any more.
  rm -rf --one-file-system "$root"
  root=""
  return $rc
}

if [[ ${VELNOR_INSTALL_ROOT:-} == host ]]; then
  on_host
else
  status=0
  in_fresh_root || status=$?
  if [[ $status -eq 3 && -n ${CI:-} ]]; then
    say "no fresh root could be made (debootstrap failed)"
    on_host
  elif [[ $status -ne 0 ]]; then
    say "failed (status $status)"
    exit "$status"
  fi
fi
say "done in $((SECONDS - started)) s"
