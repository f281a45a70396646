#!/usr/bin/env bash
# The join soak: builds an optimised tree and runs the real dedicated server with BOTS protocol
# bots (default 128) joining in one burst through a lossy link for MINUTES (default 20),
# printing every minute the bots signed on and dropped, bad delta bases, desyncs, the server's
# "overflowed" lines and its resident memory. Fails when any bot was dropped, lost its way or
# had not signed on by the end.
# Usage: bench/soak_join.sh [BOTS [MINUTES]]; SOAK_BUILD names the build folder (build/bench).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${SOAK_BUILD:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDVX_TESTS=OFF -DDVX_BENCH=ON >/dev/null
cmake --build "$build" -j "${SOAK_JOBS:-$(nproc)}" --target soak_join >/dev/null
exec "$build/bin/soak_join" "$build/bin" "${1:-128}" "${2:-20}"
