#!/usr/bin/env bash
# Formats the C++ sources with the repository's .clang-format, in place; with
# --check it changes nothing and fails, listing what differs, when a file is
# not formatted. The version is pinned: another one formats differently.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
mapfile -t files < <(git ls-files -co --exclude-standard -- 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp')
if [[ "${1:-}" == "--check" ]]; then
  clang-format-14 --dry-run --Werror "${files[@]}"
else
  clang-format-14 -i "${files[@]}"
fi
