#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and runs each for a bounded time
# (FUZZ_SECONDS, default 20). A crash fails the run and leaves its input under build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-20}
CC=clang CXX=clang++ cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz -j "$(nproc)"
shopt -s nullglob
targets=(build/fuzz/fuzz_*)
ran=0
for t in "${targets[@]}"; do
  [ -f "$t" ] && [ -x "$t" ] || continue
  ran=$((ran + 1))
  name=$(basename "$t")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus" build/fuzz/crashes
  seeds=()
  for d in "fuzz/seeds/$name" "fuzz/seeds/${name#fuzz_}"; do
    [ -d "$d" ] && seeds+=("$d")
  done
  echo "fuzz: $name for ${seconds}s"
  "$t" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix=build/fuzz/crashes/"$name"- \
       "$corpus" "${seeds[@]}" >"build/fuzz/$name.log" 2>&1 || { tail -n 40 "build/fuzz/$name.log"; exit 1; }
done
echo "fuzz: $ran targets clean"
