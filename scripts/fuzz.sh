#!/usr/bin/env bash
# Builds the fuzz targets with clang under AddressSanitizer and UBSan into
# build/fuzz and runs one reader's target for $1 seconds (default 300) on 8
# workers, starting from a few hand-made files: $2 is ecc_file (the default,
# the ECC file) or prover_file (the prover file). New inputs go to
# build/fuzz/<target>/corpus, crashes to build/fuzz/<target>/crashes. Exits
# non-zero, with the fuzzers' logs, when a run finds a failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/fuzz"
seconds="${1:-300}"
target="${2:-ecc_file}"
"$root/scripts/install-deps.sh" clang-16 libclang-rt-16-dev
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-16 -DVD_BUILD_TESTS=OFF -DVD_BUILD_FUZZ=ON -DVD_WERROR="${VD_WERROR:-OFF}" \
  -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build "$build" --target "${target}_fuzz"

work="$build/$target"
mkdir -p "$work/corpus" "$work/seeds" "$work/crashes"
case "$target" in
ecc_file)
  # The worked example (the empty circuit and h(0) h(0) on one qubit), an
  # empty file of three qubits, and a class with a rotation and a swap.
  printf '\x01\x02\x00\x80\x80\x80\x08\x02\x01h\x00\xff\x01h\x00\xff\x80\x80\x80\x08\x01' >"$work/seeds/example"
  printf '\x00\x03' >"$work/seeds/empty"
  printf '\x01\x02\x01\x08rz(pi/3)\x01\xff\x88\x80\x80\x10\x01\x02cx\x00\x01\x81\x80\x80\x10\x02' >"$work/seeds/rz"
  printf '\x01\x02\x01\x06fz\xe2\x80\xa0\x00\xff\x80\x80\x80\x08\x01\x02fz\x00\xff\x80\x80\x80\x08\x01' >"$work/seeds/fz"
  ;;
prover_file)
  # h(0) h(0) assumed and proved; x(0) mapped to h(0) z(0) h(0); x h z h
  # assumed with that entry and cx(0, 1) under a swap mapped to nothing.
  printf '\x01\x02\x01h\x00\xff\x01h\x00\xff\x80\x80\x80\x08\x01\x02\x01h\x00\xff\x01h\x00\xff\x80\x80\x80\x08\x00' >"$work/seeds/example"
  printf '\x00\x00\x01\x01\x01x\x00\xff\x80\x80\x80\x08\x01\x03\x01h\x00\xff\x01z\x00\xff\x01h\x00\xff\x80\x80\x80\x08' >"$work/seeds/entry"
  printf '\x01\x04\x01x\x00\xff\x01h\x00\xff\x01z\x00\xff\x01h\x00\xff\x80\x80\x80\x08\x00\x02\x01\x01x\x00\xff\x80\x80\x80\x08\x01\x03\x01h\x00\xff\x01z\x00\xff\x01h\x00\xff\x80\x80\x80\x08\x01\x02cx\x00\x01\x81\x80\x80\x10\x00' >"$work/seeds/rewrites"
  # A prover built from real classes, when the module is built.
  if [[ -d "$root/build/release/python" ]]; then
    PYTHONPATH="$root/build/release/python" /usr/bin/python3 -c '
import sys, vurn_dravnik as vd
gates = [vd.Gate.from_name(n) for n in ("h", "cx")]
vd.IdentityProver.build_from_eccs(vd.RawECCs.generate(vd.Evaluator(2), gates, 3)[0].simplify()).dump_postcard(sys.argv[1])
' "$work/seeds/built" 2>/dev/null || true
  fi
  ;;
*)
  echo "unknown target $target (ecc_file or prover_file)" >&2
  exit 2
  ;;
esac

cd "$work/crashes"
rm -f fuzz-*.log
if ! "$build/${target}_fuzz" -max_total_time="$seconds" -jobs=8 -workers=8 -max_len=4096 \
  -rss_limit_mb=2048 -print_final_stats=1 "$work/corpus" "$work/seeds"; then
  echo "== fuzzing $target found a failure (inputs in $work/crashes); the fuzzers' logs:" >&2
  tail -n 80 fuzz-*.log >&2 || true
  exit 1
fi
