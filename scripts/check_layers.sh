#!/usr/bin/env bash
# Fails when a source file includes a header of a layer it may not see. Layers call down only:
#   host > server, client > common > sys > shared
# and the loaded deliverables (game module, renderer, plug-ins) and the launcher see shared
# only. The game module's tests see the module, shared and the test helpers. Includes are
# named by area ("common/x.h"); a path into src/ or out of a folder is refused as well.
# Inside the renderer its folders call down the same way, in the order written in
# src/renderer/README.md ("Order, bottom to top:"): a file may include its own folder and those
# below it. The renderer's top headers are the bottom, its top sources the top; a subfolder
# belongs to its folder.
# One pass of awk over every include line: the check runs first in CI and must stay quick.
set -euo pipefail
cd "$(dirname "$0")/.."

order=$(sed -n 's/^Order, bottom to top: *//p' src/renderer/README.md | tr -d '`/' | tr -s ' ,' '  ')
if [ -z "$order" ]; then
  echo "check_layers: src/renderer/README.md names no folder order" >&2
  exit 1
fi

find src tests/game -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.c' \) -print0 |
  sort -z | xargs -0 awk -v order="$order" '
BEGIN {
  n = split(order, names, " ")
  for (i = 1; i <= n; i++) rank[names[i]] = i
}
# A renderer path ("renderer/world/r_world.h" or "src/renderer/..."): its folder in the order.
function renderer_folder(path,    rest) {
  rest = path; sub(/^(src\/)?renderer\//, "", rest)
  if (rest !~ /\//) return rest ~ /\.h$/ ? "r_*.h" : "r_*.cpp"
  sub(/\/.*$/, "", rest)
  return rest
}
# Areas each folder may include, its own first.
function allowed_for(f) {
  if (f ~ /^src\/shared/)   return "shared"
  if (f ~ /^src\/sys/)      return "sys shared"
  if (f ~ /^src\/common/)   return "common sys shared"
  if (f ~ /^src\/server/)   return "server common sys shared"
  if (f ~ /^src\/client/)   return "client common sys shared"
  if (f ~ /^src\/host/)     return "host server client common sys shared"
  if (f ~ /^src\/game/)     return "game shared"
  if (f ~ /^src\/renderer/) return "renderer shared"
  if (f ~ /^src\/launcher/) return "launcher shared"
  if (f ~ /^tests\/game/)   return "game shared tests tools"
  return ""
}
function refuse(msg) { print msg > "/dev/stderr"; status = 1 }
FNR == 1 {
  allowed = allowed_for(FILENAME)
  dir = FILENAME; sub(/\/[^\/]*$/, "", dir)
  if (allowed == "") refuse("check_layers: " FILENAME ": no layer for this folder")
}
allowed != "" && /^[ \t]*#[ \t]*include[ \t]*"/ {
  header = $0; sub(/^[^"]*"/, "", header); sub(/".*$/, "", header)
  where = FILENAME ":" FNR ": includes \"" header "\""
  if (header ~ /^\.\.\// || header ~ /\/\.\.\// || header ~ /^src\//) { refuse(where ": name headers by area"); next }
  if (header !~ /\//) {
    path = dir "/" header
    found = (getline probe < path) >= 0; close(path)
    if (!found) refuse(where ": name headers by area")
    next
  }
  area = header; sub(/\/.*$/, "", area)
  n = split(allowed, areas, " "); ok = 0
  for (i = 1; i <= n; i++) if (areas[i] == area) ok = 1
  if (!ok) { refuse(where ": " dir " may include only: " allowed); next }
  if (area == "renderer" && FILENAME ~ /^src\/renderer\//) {
    from = renderer_folder(FILENAME); to = renderer_folder(header)
    if (!(from in rank)) { refuse(FILENAME ": the renderer folder " from " is not in the order of src/renderer/README.md"); next }
    if (!(to in rank)) { refuse(where ": the renderer folder " to " is not in the order of src/renderer/README.md"); next }
    if (rank[to] > rank[from]) refuse(where ": " from " is below " to " in the renderer")
  }
}
END {
  if (status == 0) print "check_layers: every include points down"
  exit status
}'
