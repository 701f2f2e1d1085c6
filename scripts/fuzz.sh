#!/usr/bin/env bash
# Builds the fuzz targets with clang under AddressSanitizer and UBSan into
# build/fuzz and runs the ECC file reader's target for $1 seconds (default
# 300) on 8 workers, starting from a few hand-made files. New inputs go to
# build/fuzz/corpus, crashes to build/fuzz/crashes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/fuzz"
seconds="${1:-300}"
if ! command -v clang++-16 >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq clang-16 libclang-rt-16-dev
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-16 -DVD_BUILD_TESTS=OFF -DVD_BUILD_FUZZ=ON \
  -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build "$build" --target ecc_file_fuzz

mkdir -p "$build/corpus" "$build/seeds" "$build/crashes"
# The worked example (the empty circuit and h(0) h(0) on one qubit), an
# empty file of three qubits, and a class with a rotation and a swap.
printf '\x01\x02\x00\x80\x80\x80\x08\x02\x01h\x00\xff\x01h\x00\xff\x80\x80\x80\x08\x01' >"$build/seeds/example"
printf '\x00\x03' >"$build/seeds/empty"
printf '\x01\x02\x01\x08rz(pi/3)\x01\xff\x88\x80\x80\x10\x01\x02cx\x00\x01\x81\x80\x80\x10\x02' >"$build/seeds/rz"
printf '\x01\x02\x01\x06fz\xe2\x80\xa0\x00\xff\x80\x80\x80\x08\x01\x02fz\x00\xff\x80\x80\x80\x08\x01' >"$build/seeds/fz"

cd "$build/crashes"
"$build/ecc_file_fuzz" -max_total_time="$seconds" -jobs=8 -workers=8 -max_len=4096 \
  -rss_limit_mb=2048 -print_final_stats=1 "$build/corpus" "$build/seeds"
