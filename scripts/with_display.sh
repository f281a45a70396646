#!/usr/bin/env bash
# Runs a command on a private Xvfb display with Mesa's software OpenGL (llvmpipe), so tests
# and benchmarks that open a window run the same everywhere, without a GPU or a desktop.
# The server picks a free display number itself (-displayfd) and ends with the command.
set -euo pipefail
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo" 2>/dev/null &
server=$!
if ! read -r display <"$fifo"; then
  echo "with_display: Xvfb did not start" >&2
  exit 1
fi
rm -f "$fifo"
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true' EXIT
export DISPLAY=":$display"
export LIBGL_ALWAYS_SOFTWARE=1
# Absolute, so that programs the tests start in other folders find it too.
# The GL driver's libraries keep thread-local data in blocks of their own; the leak checker's
# record of those blocks can be misread and crash the check at exit, so it is left to find them
# through the threads' own tables instead.
export ASAN_OPTIONS="intercept_tls_get_addr=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/display.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
"$@"
