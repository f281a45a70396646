#!/usr/bin/env bash
# Fails when a source file includes a header of a layer it may not see. Layers call down only:
#   host > server, client > common > sys > shared
# and the loaded deliverables (game module, renderer, plug-ins) and the launcher see shared
# only. The game module's tests see the module, shared and the test helpers. Includes are
# named by area ("common/x.h"); a path into src/ or out of a folder is refused as well.
set -euo pipefail
cd "$(dirname "$0")/.."

# Areas each folder may include, its own first.
allowed_for() {
  case $1 in
    src/shared*)   echo "shared" ;;
    src/sys*)      echo "sys shared" ;;
    src/common*)   echo "common sys shared" ;;
    src/server*)   echo "server common sys shared" ;;
    src/client*)   echo "client common sys shared" ;;
    src/host*)     echo "host server client common sys shared" ;;
    src/game*)     echo "game shared" ;;
    src/renderer*) echo "renderer shared" ;;
    src/launcher*) echo "launcher shared" ;;
    tests/game*)   echo "game shared tests tools" ;;
    *)             echo "" ;;
  esac
}

status=0
while IFS= read -r file; do
  allowed=$(allowed_for "$file")
  [ -n "$allowed" ] || { echo "check_layers: $file: no layer for this folder" >&2; status=1; continue; }
  dir=$(dirname "$file")
  while IFS= read -r match; do
    line=${match%%:*}
    header=$(sed -E 's/^[^"]*"([^"]*)".*$/\1/' <<<"${match#*:}")
    case $header in
      ../*|*/../*|src/*) echo "$file:$line: includes \"$header\": name headers by area" >&2; status=1; continue ;;
    esac
    if [[ $header != */* ]]; then
      [ -f "$dir/$header" ] && continue
      echo "$file:$line: includes \"$header\": name headers by area" >&2; status=1; continue
    fi
    area=${header%%/*}
    ok=0
    for a in $allowed; do [ "$a" = "$area" ] && ok=1; done
    if [ $ok = 0 ]; then
      echo "$file:$line: includes \"$header\": $dir may include only: $allowed" >&2
      status=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find src tests/game -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.c' \) | sort)

if [ $status = 0 ]; then echo "check_layers: every include points down"; fi
exit $status
