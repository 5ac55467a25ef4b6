#!/usr/bin/env bash
# Builds and runs every test: the Windows cross-build with its Wine runs,
# then the suite plainly, under AddressSanitizer + UBSan, and under
# ThreadSanitizer (a report fails the test that caused it).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${TEST_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
jobs=$(nproc)

echo "== Windows x86-64 cross-build and Wine runs"
bash scripts/windows_build.sh

# GCC 12's ThreadSanitizer cannot place its shadow memory when the kernel
# randomises mmap with more bits than it expects (newer kernels' 32): its
# programs then die at start. Without address randomisation they run; the
# personality is inherited by every test the build and ctest start.
tsan_starts() {
  local check=build/tsan_start_check
  mkdir -p build
  echo 'int main() { return 0; }' | g++ -x c++ -fsanitize=thread -o "$check" - &&
    "$check" >/dev/null 2>&1 && return 0
  echo "ThreadSanitizer needs address randomisation off here: running it under setarch -R"
  return 1
}

for variant in plain sanitize tsan; do
  echo "== Test suite ($variant)"
  runner=()
  case $variant in
    plain) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVIK_WERROR=ON) ;;
    sanitize) args=(-DCMAKE_BUILD_TYPE=Debug -DZARVIK_WERROR=ON -DZARVIK_SANITIZE=ON) ;;
    tsan)
      args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVIK_WERROR=ON -DZARVIK_TSAN=ON)
      tsan_starts || runner=(setarch "$(uname -m)" -R)
      ;;
  esac
  cmake -S . -B "build/$variant" "${args[@]}" >/dev/null
  "${runner[@]}" cmake --build "build/$variant" -j"$jobs"
  "${runner[@]}" ctest --test-dir "build/$variant" --output-on-failure -j"$jobs"
done
