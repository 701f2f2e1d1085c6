#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing,
# and any further packages named as arguments.
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config
  python3 python3-dev python3-numpy python3-pytest
  libgtest-dev libgmock-dev libbenchmark-dev
  libtbb-dev libfmt-dev libboost1.81-dev
  "$@"
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
