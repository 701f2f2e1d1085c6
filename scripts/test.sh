#!/usr/bin/env bash
# Installs what is missing, builds, and runs every check: the format of the
# C++ sources, the folders' layering, the C++ core with ctest and the module
# with pytest under Debian's python3, both again built with AddressSanitizer
# and UndefinedBehaviorSanitizer, a short fuzz run of each file reader, and,
# where pyenv's 3.13 exists, the module built for it with the same tests
# (numpy ones skip). Every build treats warnings as errors.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" clang-format-14
export VD_WERROR=ON
# Tools a test needs are part of the checkout's checks: missing, it fails.
export VD_STUB_TOOLS_REQUIRED=1

echo "== format and layering"
"$root/scripts/format.sh" --check
/usr/bin/python3 "$root/scripts/check_layers.py"

"$root/scripts/build.sh" "$root/build/release"

(cd "$root/build/release" && ctest --output-on-failure -j"$(nproc)")

PYTHONPATH="$root/build/release/python" /usr/bin/python3 -m pytest -q "$root/tests"

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
asan="$root/build/asan"
cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVD_SANITIZE=ON -DVD_WERROR=ON \
  -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build "$asan" --target core_tests vurn_dravnik
export UBSAN_OPTIONS=print_stacktrace=1
(cd "$asan" && ASAN_OPTIONS=detect_stack_use_after_return=1 ctest --output-on-failure -j"$(nproc)")
# The interpreter is not instrumented: the runtime goes first, with the C++
# runtime beside it so that exceptions thrown in the module are seen; the
# interpreter's own allocations are not leak-checked. A finding ends the
# interpreter inside pytest's output capture, so reports go to files, shown
# on failure. The sanitizer's allocator aborts on requests above 1 TiB
# instead of failing them, so the test of a matrix too large to copy cannot
# run here.
rm -f "$asan"/sanitizer-report.*
if ! LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)" \
  ASAN_OPTIONS="detect_leaks=0:log_path=$asan/sanitizer-report" \
  UBSAN_OPTIONS="print_stacktrace=1:log_path=$asan/sanitizer-report" PYTHONPATH="$asan/python" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider "$root/tests" \
  -k "not test_matrix_too_large_to_copy_is_a_memory_error"; then
  cat "$asan"/sanitizer-report.* 2>/dev/null || true
  exit 1
fi

echo "== fuzzing the file readers"
for target in ecc_file prover_file; do
  "$root/scripts/fuzz.sh" 30 "$target"
done

py313=""
for candidate in "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.13*/bin/python3.13; do
  [[ -x "$candidate" ]] && py313="$candidate" && break
done
if [[ -n "$py313" ]]; then
  echo "== module tests under $("$py313" --version)"
  cmake -S "$root" -B "$root/build/py313" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVD_WERROR=ON \
    -DPython3_EXECUTABLE="$py313" -DVD_BUILD_TESTS=OFF >/dev/null
  cmake --build "$root/build/py313" --target vurn_dravnik
  # Debian's pytest runs under 3.13; Debian's numpy does not, so its tests skip.
  PYTHONPATH="$root/build/py313/python:/usr/lib/python3/dist-packages" \
    "$py313" -m pytest -q -p no:cacheprovider -p no:warnings "$root/tests"
fi
