#!/usr/bin/env bash
# Builds the engine and the sample game content, then starts the game: on a machine with a
# display, the client in its window with a listen server on the sample's death-match arena
# and its gangs;
# with --dedicated, or without a display, a dedicated server that reads console commands from
# standard input. Extra arguments are passed to the engine.
set -euo pipefail
cd "$(dirname "$0")/.."
dedicated=0
args=()
for a in "$@"; do
  if [ "$a" = "--dedicated" ]; then dedicated=1; else args+=("$a"); fi
done
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then dedicated=1; fi
scripts/setup.sh
. scripts/ship_options.sh
scripts/build.sh build/release "${ship_options[@]}" -DDVX_TESTS=OFF
cd build/release/sample
if [ "$dedicated" = 1 ]; then
  exec ../bin/drovack_dvx +set dedicated 1 ${args[@]+"${args[@]}"}
fi
exec ../bin/drovack_dvx +set maxclients 4 +set deathmatch 1 +set dm_cast 1 +map arena ${args[@]+"${args[@]}"}
