#!/usr/bin/env bash
# Builds everything twice and runs every test in both builds: with AddressSanitizer and
# UndefinedBehaviorSanitizer, and as scripts/run.sh builds what a player runs; then the fuzz
# targets for a bounded time. Exits non-zero on any failure. Prints the time of each stage and
# the total, also when a stage fails.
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
  # A failed stage leaves no background build running behind it.
  [ -z "${fuzz_build:-}" ] || kill -- "-$fuzz_build" 2>/dev/null || true
  [ -z "${ship_build:-}" ] || kill -- "-$ship_build" 2>/dev/null || true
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
  # Twice the cores: many tests spend their time waiting on the programs and sockets they start.
  ctest --test-dir "$1" --output-on-failure -j "$(($(nproc) * 2))" --timeout 600
}
sanitized_tests() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_tests build/test
}
# Runs a build in the background on the cores the tests leave idle, under the idle scheduling
# class, so that a core running only it counts as free for the next test and it never holds a
# test up; its output goes to LOG. Usage: idle_build LOG COMMAND... (sets idle_pid)
idle_build() {
  local log=$1
  shift
  setsid chrt --idle 0 nice -n 19 "$@" >"$log" 2>&1 &
  idle_pid=$!
}
# Waits for a background build and shows its output when it failed.
finish_build() {
  local pid=$1 log=$2
  if ! wait "$pid"; then
    cat "$log"
    return 1
  fi
}

. scripts/ship_options.sh
# The test code and the fixture builders compile alike in both builds: with the cache's paths
# taken relative to the tree, the second build takes them from the first.
export CCACHE_BASEDIR=$PWD
stage layers scripts/check_layers.sh   # no layer includes a header of one above it
stage setup scripts/setup.sh
# A compiler warning fails the build, here and in the fuzz build.
stage build-sanitized scripts/build.sh build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDVX_SANITIZE=ON -DDVX_TESTS=ON -DDVX_WERROR=ON
# The seeds and a second past them for each target: built unoptimised, which the short runs repay.
# Two runs a core: a one-second run spends much of its time starting and reading its seeds.
fuzz_settings=(FUZZ_OPT=-O0 FUZZ_TOTAL_SECONDS=1 FUZZ_MIN_SECONDS=1 FUZZ_JOBS=$(($(nproc) * 2)) DVX_WERROR=ON)
# Many tests wait on the programs and sockets they start: the shipped build and the fuzz build
# take the cores they leave idle. The shipped build's engine, renderer and game module are built
# exactly as scripts/run.sh builds them; only the test code is its own.
idle_build build/ship-build.log scripts/build.sh build/ship "${ship_options[@]}" -DDVX_TESTS=ON -DDVX_WERROR=ON
ship_build=$idle_pid
idle_build build/fuzz-build.log env "${fuzz_settings[@]}" scripts/fuzz.sh --build-only
fuzz_build=$idle_pid
stage tests-sanitized sanitized_tests
# What is left of the shipped build, and its errors if it failed.
stage build-shipped finish_build "$ship_build" build/ship-build.log
ship_build=""
stage tests-shipped run_tests build/ship
wait "$fuzz_build" || true
fuzz_build=""
# The fuzz stage finishes the fuzz build (and shows its errors) if it failed.
stage fuzz env "${fuzz_settings[@]}" scripts/fuzz.sh
