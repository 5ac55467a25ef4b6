#!/usr/bin/env bash
# Builds and runs every test: the Windows cross-build with its Wine runs,
# then the suite plainly and under AddressSanitizer + UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${TEST_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
jobs=$(nproc)

echo "== Windows x86-64 cross-build and Wine runs"
bash scripts/windows_build.sh

for variant in plain sanitize; do
  echo "== Test suite ($variant)"
  args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVIK_WERROR=ON)
  [[ $variant == sanitize ]] && args=(-DCMAKE_BUILD_TYPE=Debug -DZARVIK_WERROR=ON -DZARVIK_SANITIZE=ON)
  cmake -S . -B "build/$variant" "${args[@]}" >/dev/null
  cmake --build "build/$variant" -j"$jobs"
  ctest --test-dir "build/$variant" --output-on-failure -j"$jobs"
done
