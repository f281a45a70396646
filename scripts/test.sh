#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test,
# then the fuzz targets for a bounded time. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/check_layers.sh   # no layer includes a header of one above it
scripts/setup.sh
scripts/build.sh build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDVX_SANITIZE=ON -DDVX_TESTS=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/test --output-on-failure -j "$(nproc)" --timeout 300
scripts/fuzz.sh
