#!/usr/bin/env bash
# scripts/fuzz.sh makes nothing in the temp folder and follows no link
# planted there. In a private mount namespace, /tmp (and $TMPDIR) is a folder
# holding a symbolic link to a canary file at each name the script's build
# lock once had ("velnor-fuzz-build-<uid>.lock"); the canary must stay as it
# was, the links as they were, and nothing new may appear there. The script
# runs from a stand-in checkout (a copy of it beside a build-fuzz/ that is a
# tiny configured project whose target builds nothing and whose program only
# notes how it was started), so no fuzz build is needed.
#
#   fuzz_script_test.sh SOURCE_DIR WORK_PARENT
# Exit 77 (skipped) where no private mount namespace can be made, or where
# WORK_PARENT lies under /tmp (it would be hidden with it).
set -euo pipefail

if [[ ${1:-} == --inside ]]; then
  cd "$2/checkout"
  mount --bind "$2/tmp" /tmp
  export TMPDIR=/tmp
  exec bash scripts/fuzz.sh shared_record 1 -runs=1 >out.txt 2>&1
fi

src=$1
parent=$2
mkdir -p "$parent"
work=$(mktemp -d "$parent/fuzz-script-XXXXXX")
trap 'rm -rf "$work"' EXIT
case $(realpath "$work")/ in
  /tmp/*)
    echo "skipped: $work is under /tmp"
    exit 77
    ;;
esac
if [[ $(id -u) == 0 ]] && unshare -m --propagation private true 2>/dev/null; then
  namespace=(unshare -m --propagation private)
elif unshare -Urm true 2>/dev/null; then
  # Root inside the namespace: `id -u` there says 0.
  namespace=(unshare -Urm)
else
  echo "skipped: no private mount namespace can be made here"
  exit 77
fi

mkdir -m 700 "$work/tmp"
printf 'canary\n' >"$work/canary"
planted=()
for uid in 0 "$(id -u)"; do
  name=velnor-fuzz-build-$uid.lock
  [[ -L $work/tmp/$name ]] && continue
  ln -s "$work/canary" "$work/tmp/$name"
  planted+=("$name")
done

mkdir -p "$work/checkout/scripts" "$work/standin"
cp "$src/scripts/fuzz.sh" "$work/checkout/scripts/"
printf '%s\n' 'cmake_minimum_required(VERSION 3.16)' 'project(standin NONE)' \
  'add_custom_target(fuzz_shared_record)' >"$work/standin/CMakeLists.txt"
cmake -S "$work/standin" -B "$work/checkout/build-fuzz" -G Ninja >/dev/null
mkdir -p "$work/checkout/build-fuzz/fuzz"
printf '%s\n' '#!/bin/sh' 'printf "%s\n" "$@" >ran.txt' >"$work/checkout/build-fuzz/fuzz/fuzz_shared_record"
chmod +x "$work/checkout/build-fuzz/fuzz/fuzz_shared_record"

status=0
"${namespace[@]}" bash "$0" --inside "$work" || status=$?

failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}
[[ $status == 0 ]] || fail "scripts/fuzz.sh ended with $status: $(cat "$work/checkout/out.txt" 2>/dev/null)"
[[ $(head -n 1 "$work/checkout/ran.txt" 2>/dev/null) == -max_total_time=1 ]] ||
  fail "the target was not started as the script starts it"
[[ -f $work/canary && ! -L $work/canary && $(cat "$work/canary") == canary ]] ||
  fail "the canary changed: $(ls -l "$work/canary" 2>&1)"
for name in "${planted[@]}"; do
  [[ $(readlink "$work/tmp/$name") == "$work/canary" ]] || fail "the link $name changed"
done
made=$(cd "$work/tmp" && find . -mindepth 1 | sort)
expected=$(printf './%s\n' "${planted[@]}" | sort)
[[ $made == "$expected" ]] || fail "made in the temp folder: $(comm -23 <(echo "$made") <(echo "$expected"))"
exit $failed
