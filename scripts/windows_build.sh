#!/usr/bin/env bash
# Cross-builds the system for Windows x86-64 with MinGW-w64 into build/windows
# (zarvik.exe statically linked, plus the Windows build of the tests that need
# no platform seam), then runs a smoke test under Wine: the Windows tests, and
# the probe, which must get through device and texture set-up and stop at the
# encoder, since Wine has no H.264 encoder transform.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
# Wine's Direct3D 11 renders through OpenGL: under Xvfb that takes Mesa's
# software DRI driver, which a --no-install-recommends install leaves out.
ensure_packages "${WINDOWS_PACKAGES[@]}" libgl1-mesa-dri

build=build/windows
jobs=$(nproc)

echo "== Configure and build ($build)"
cmake -S . -B "$build" --no-warn-unused-cli \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release \
  -DZARVIK_WERROR=ON \
  -DZARVIK_WINDOWS_TESTS=ON >/dev/null
cmake --build "$build" -j"$jobs"

# Debian's wine64 package alone has no /usr/bin entries; the wine package
# adds them. Take whichever is there.
first_of() {
  local candidate
  for candidate in "$@"; do
    if command -v "$candidate" >/dev/null 2>&1; then
      command -v "$candidate"
      return 0
    fi
  done
  echo "windows_build.sh: none of $* found" >&2
  return 1
}
wine_loader=$(first_of wine64 /usr/lib/wine/wine64 wine)
wine_server=$(first_of wineserver /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver)

export WINEPREFIX="$PWD/$build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko install prompts
export WINEARCH=win64
unset DISPLAY  # only the probe gets a display, from xvfb-run

stop_wineserver() {
  "$wine_server" -k >/dev/null 2>&1 || true
  "$wine_server" -w >/dev/null 2>&1 || true
}
trap stop_wineserver EXIT

echo "== Fresh Wine prefix ($WINEPREFIX)"
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
if ! timeout 300 "$wine_loader" wineboot -i >"$build/wineboot.log" 2>&1 </dev/null; then
  cat "$build/wineboot.log" >&2
  echo "windows_build.sh: wineboot failed" >&2
  exit 1
fi
stop_wineserver

echo "== Windows tests under Wine"
shopt -s nullglob
tests=("$build"/tests/windows/*.exe)
if ((${#tests[@]} == 0)); then
  echo "windows_build.sh: no Windows test executables in $build/tests/windows" >&2
  exit 1
fi
failed=()
for test in "${tests[@]}"; do
  echo "-- $test"
  timeout 300 "$wine_loader" "$test" </dev/null || failed+=("$test")
  stop_wineserver
done
if ((${#failed[@]} > 0)); then
  echo "windows_build.sh: failed under Wine: ${failed[*]}" >&2
  exit 1
fi

echo "== Probe under Wine and Xvfb"
out="$build/probe.stdout"
err="$build/probe.stderr"
status=0
timeout 300 xvfb-run -a "$wine_loader" "$build/src/bin/zarvik/zarvik.exe" >"$out" 2>"$err" </dev/null \
  || status=$?
stop_wineserver
echo "-- standard output"
cat "$out"
echo "-- standard error"
cat "$err"
echo "-- exit status $status"

# Wine gives a software Direct3D 11 device, but neither a video processor nor
# an H.264 encoder transform: set-up must fail at the encoder, not before.
# The C runtime writes CR LF line ends.
report=$(tr -d '\r' <"$err")
if [[ $status -ne 101 ]] \
    || ! grep -q '^zarvik: fatal error at src/bin/zarvik/probe\.cpp:[0-9]* (H264Encoder::create)$' <<<"$report" \
    || ! grep -q '^encoder init: "' <<<"$report"; then
  echo "windows_build.sh: expected status 101 and an \"encoder init\" fatal report naming H264Encoder::create" >&2
  exit 1
fi
echo "== Windows build and Wine smoke run passed"
