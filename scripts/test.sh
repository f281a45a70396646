#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test,
# then the fuzz targets for a bounded time. Exits non-zero on any failure. Prints the time of
# each stage (setup, build, tests, fuzz) and the total, also when a stage fails.
set -euo pipefail
cd "$(dirname "$0")/.."

now_ms() { date +%s%3N; }
# Milliseconds as seconds with one decimal.
seconds() { printf '%d.%d' $(($1 / 1000)) $(($1 % 1000 / 100)); }
stage_times=()
current=""
started=$(now_ms)
report_times() {
  local status=$? summary=""
  for entry in "${stage_times[@]}"; do summary+="$entry, "; done
  [ "$status" -eq 0 ] || summary+="$current failed, "
  echo "time: ${summary}total $(seconds $(($(now_ms) - started)))s"
  return "$status"
}
trap report_times EXIT
# Runs one stage and notes its time: stage NAME COMMAND...
stage() {
  local name=$1 t0 took
  shift
  current=$name
  t0=$(now_ms)
  "$@"
  took=$(seconds $(($(now_ms) - t0)))
  stage_times+=("$name ${took}s")
  echo "== $name: ${took}s"
}

run_tests() {
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # Twice the cores: many tests spend their time waiting on the programs and sockets they start.
  ctest --test-dir build/test --output-on-failure -j "$(($(nproc) * 2))" --timeout 300
}

stage layers scripts/check_layers.sh   # no layer includes a header of one above it
stage setup scripts/setup.sh
stage build scripts/build.sh build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDVX_SANITIZE=ON -DDVX_TESTS=ON
stage tests run_tests
# The seeds and a second past them for each target: built unoptimised, which the short runs repay.
stage fuzz env FUZZ_OPT=-O0 FUZZ_TOTAL_SECONDS=1 FUZZ_MIN_SECONDS=1 scripts/fuzz.sh
