#!/usr/bin/env bash
# The platform's window layer flows one way: each of its files includes only
# files on a floor below its own (and its own header). The floors, bottom
# up: the quota and the copy-data packing; the queue
# and the window directory; the transport; the public face
# (platform/Windows.h); the table of windows and the module handles and
# system resources; the message loop; the sends; the classes and windows
# (Windows.cpp) and the searches. Prints each include that runs sideways or
# up, or names a window-layer file that has no floor here. The descriptor
# owner (platform/UniqueFd.h) is the platform's, below them all.
set -euo pipefail
root=${1:?usage: check-window-layer.sh SOURCE_DIR}
cd "$root/platform"

declare -A floor=(
  [WindowQuota]=0 [WindowCopyData]=0
  [WindowQueue]=1 [WindowDirectory]=1
  [WindowTransport]=2
  [WindowsFace]=3
  [WindowTable]=4 [WindowResources]=4
  [WindowDispatch]=5
  [WindowSends]=6
  [Windows]=7 [WindowFind]=7
)

status=0
for name in "${!floor[@]}"; do
  for file in src/$name.h src/$name.cpp; do
    [[ -f $file ]] || continue
    while IFS=: read -r line text; do
      header=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$text")
      [[ $header == platform/Windows.h ]] && header=WindowsFace.h
      included=${header%.h}
      if [[ -z ${floor[$included]+set} && $included == Window* ]]; then
        echo "platform/$file:$line: includes $header, a window-layer file on no floor"
        status=1
        continue
      fi
      [[ -n ${floor[$included]+set} && $included != "$name" ]] || continue
      ((floor[$included] < floor[$name])) && continue
      echo "platform/$file:$line: includes $header, not on a floor below"
      status=1
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
  done
done
exit $status
