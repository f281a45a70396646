#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and runs them side by side, up to FUZZ_JOBS
# at once (default: the number of cores), within one total time FUZZ_TOTAL_SECONDS (default 40)
# however many targets there are: the targets run in waves of FUZZ_JOBS and each wave gets an
# equal share, but never less than FUZZ_MIN_SECONDS (default 3). A crash fails the run, prints
# the end of its log and leaves its input under build/fuzz/crashes. The targets are built so that
# undefined behaviour stops them as a memory error does (no check recovers), and a log that shows
# a sanitizer's report fails its target even had the target gone on.
# FUZZ_MALLOC_LIMIT_MB (default 256) bounds any one allocation: a larger one fails the target.
# FUZZ_OPT (default -O1) is the fuzz build's optimisation level; DVX_WERROR=ON fails it on any
# compiler warning.
# FUZZ_SEED (default 1) fixes the mutation sequence so a run is repeatable: a machine that runs
# longer explores a longer stretch of the same sequence. FUZZ_SEED=random explores afresh.
# With --build-only it builds the targets and stops.
set -euo pipefail
cd "$(dirname "$0")/.."
total=${FUZZ_TOTAL_SECONDS:-40}
jobs=${FUZZ_JOBS:-$(nproc)}
least=${FUZZ_MIN_SECONDS:-3}
seed=${FUZZ_SEED:-1}
malloc_limit=${FUZZ_MALLOC_LIMIT_MB:-256}
seed_flag=()
[ "$seed" = random ] || seed_flag=(-seed="$seed")
CC=clang CXX=clang++ cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDVX_FUZZ_OPT="${FUZZ_OPT:--O1}" -DDVX_WERROR="${DVX_WERROR:-OFF}" >/dev/null
cmake --build build/fuzz -j "$(nproc)"
[ "${1:-}" != --build-only ] || exit 0
shopt -s nullglob
targets=()
for t in build/fuzz/fuzz_*; do
  [ -f "$t" ] && [ -x "$t" ] && targets+=("$t")
done
[ "$jobs" -ge 1 ] || jobs=1
waves=$(( (${#targets[@]} + jobs - 1) / jobs ))
seconds=$(( waves > 0 ? total / waves : total ))
[ "$seconds" -ge "$least" ] || seconds=$least
echo "fuzz: ${#targets[@]} targets, $jobs at a time, ${seconds}s each"
mkdir -p build/fuzz/crashes
# The first report of either sanitizer ends the target, its input kept as the reproducer.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1}

declare -A running=()   # pid -> target name
failed=()
finish_one() {
  local pid status=0
  wait -n -p pid "${!running[@]}" || status=$?
  local name=${running[$pid]}
  unset "running[$pid]"
  # A report the sanitizer recovered from still fails the target.
  if [ "$status" -eq 0 ] && grep -qE 'runtime error:|ERROR: (Address|Leak|UndefinedBehavior)Sanitizer' "build/fuzz/$name.log"; then
    status=1
  fi
  if [ "$status" -ne 0 ]; then
    echo "fuzz: $name failed (exit $status); its input is under build/fuzz/crashes/$name-*"
    tail -n 40 "build/fuzz/$name.log"
    failed+=("$name")
  fi
}

for t in "${targets[@]}"; do
  while [ "${#running[@]}" -ge "$jobs" ]; do finish_one; done
  name=$(basename "$t")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  for d in "fuzz/seeds/$name" "fuzz/seeds/${name#fuzz_}"; do
    [ -d "$d" ] && seeds+=("$d")
  done
  "$t" -max_total_time="$seconds" "${seed_flag[@]}" -malloc_limit_mb="$malloc_limit" -print_final_stats=0 -artifact_prefix=build/fuzz/crashes/"$name"- \
       "$corpus" "${seeds[@]}" >"build/fuzz/$name.log" 2>&1 &
  running[$!]=$name
done
while [ "${#running[@]}" -gt 0 ]; do finish_one; done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz: ${#failed[@]} of ${#targets[@]} targets failed: ${failed[*]}"
  exit 1
fi
echo "fuzz: ${#targets[@]} targets clean"
