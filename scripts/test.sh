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
  # A failed test stage leaves no fuzz build running behind it.
  [ -z "${fuzz_build:-}" ] || kill -- "-$fuzz_build" 2>/dev/null || true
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
# A compiler warning fails the build, here and in the fuzz build.
stage build scripts/build.sh build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDVX_SANITIZE=ON -DDVX_TESTS=ON -DDVX_WERROR=ON
# The seeds and a second past them for each target: built unoptimised, which the short runs repay.
# Two runs a core: a one-second run spends much of its time starting and reading its seeds.
fuzz_settings=(FUZZ_OPT=-O0 FUZZ_TOTAL_SECONDS=1 FUZZ_MIN_SECONDS=1 FUZZ_JOBS=$(($(nproc) * 2)) DVX_WERROR=ON)
# Many tests wait on the programs and sockets they start: the fuzz build takes the cores they
# leave idle, under the idle scheduling class, so that a core running only it counts as free
# for the next test and it never holds a test up. The fuzz stage finishes it (and shows its
# errors) if it has not finished by then.
setsid env "${fuzz_settings[@]}" chrt --idle 0 nice -n 19 scripts/fuzz.sh --build-only >build/fuzz-build.log 2>&1 &
fuzz_build=$!
stage tests run_tests
wait "$fuzz_build" || true
fuzz_build=""
stage fuzz env "${fuzz_settings[@]}" scripts/fuzz.sh
