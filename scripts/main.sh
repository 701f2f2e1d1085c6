#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main example.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build/release"
PYTHONPATH="$root/build/release/python" /usr/bin/python3 "$root/examples/road.py" "$@"
