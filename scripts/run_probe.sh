#!/usr/bin/env bash
# Builds the probe (Release) and runs it. Exit status is the probe's.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${PROBE_PACKAGES[@]}"

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/release --target zarvik -j"$(nproc)"
exec build/release/src/bin/zarvik/zarvik
