#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the fuzzers and the benchmarks need.
# Idempotent: does nothing when all are present. Run as root on Debian 12.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git python3
  lld                               # the faster linker, used when present
  clang libclang-rt-14-dev          # fuzz targets (libFuzzer)
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libstb-dev            # window, input, sound; image and vorbis codecs
  libgl-dev                         # OpenGL headers (the renderer loads the driver at run time)
  libgl1-mesa-dri xvfb xauth        # software OpenGL (llvmpipe) on a virtual display for GL tests
  xdotool x11-utils                 # key presses and focus changes sent to the game window in tests
  libssl-dev                        # SHA-256 of module records
  zlib1g-dev                        # reference inflate for decoder tests and benchmarks
  libcurl4-openssl-dev              # the launcher's update downloads over HTTPS
  libgtk-3-dev                      # the launcher's window
  openssl                           # certificates the update tests make for their HTTPS server
  vorbis-tools                      # oggenc: the Ogg Vorbis files of the sound tests
  espeak-ng                         # the sample characters' spoken voice lines
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages (${missing[*]}); run this script as root" >&2
  exit 1
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
