#!/usr/bin/env bash
# Builds the engine and the sample game content, then starts a dedicated server on it that
# reads console commands from standard input. Extra arguments are passed to the engine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDVX_TESTS=OFF
cd build/release/sample
exec ../bin/drovack_dvx +set dedicated 1 "$@"
