#!/usr/bin/env bash
# Builds the core, its tests and the module for Debian's python3 into
# build/release (or $1 as the build directory). VD_WERROR=ON makes warnings
# errors, as the test command does.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVD_WERROR="${VD_WERROR:-OFF}" -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build "$build"
