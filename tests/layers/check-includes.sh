#!/usr/bin/env bash
# Every subsystem depends only downward: no file of a folder includes a header
# of a folder above it. The floors, bottom up: platform; the host API; plugin;
# channels; source; the module on top. The hosts (hostapp, obs) stand on the
# host API and the platform only. Prints each include that runs up a floor.
set -euo pipefail
root=${1:?usage: check-includes.sh SOURCE_DIR}
cd "$root"

# What each folder may include, besides its own files.
declare -A allowed=(
  [platform]="platform"
  [host]="platform host"
  [plugin]="platform host plugin"
  [channels]="platform host plugin channels"
  [source]="platform host plugin channels source"
  [module]="platform host plugin channels source"
  [hostapp]="platform host"
  [obs]="platform host"
)

# The floor a quoted or angled include names: the folder of its public
# headers, or "host" for the host API's two headers; nothing for the rest.
floor_of() {
  case $1 in
    OBSApi.h | HostBackend.h) echo host ;;
    platform/* | plugin/* | channels/* | source/*) echo "${1%%/*}" ;;
  esac
}

status=0
for folder in "${!allowed[@]}"; do
  [[ -d $folder ]] || continue
  while IFS=: read -r file line text; do
    header=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"].*/\1/' <<<"$text")
    floor=$(floor_of "$header")
    [[ -z $floor || " ${allowed[$folder]} " == *" $floor "* ]] && continue
    echo "$file:$line: $folder includes $header of $floor, a floor above it"
    status=1
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include' "$folder" \
             --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c' || true)
done
exit $status
