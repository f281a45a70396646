#!/usr/bin/env bash
# Builds the benchmarks in an optimised build and runs them all (or those named).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build/bench -DCMAKE_BUILD_TYPE=Release -DDVX_TESTS=OFF -DDVX_BENCH=ON
for b in build/bench/bin/bench_*; do
  name=$(basename "$b")
  if [ $# -gt 0 ] && [[ ! " $* " =~ " ${name#bench_} " ]]; then continue; fi
  echo "== $name"
  case $name in
    bench_renderer_*|bench_r_*) scripts/with_display.sh "$b" ;;   # opens windows: a private Xvfb with llvmpipe
    *) "$b" ;;
  esac
done
