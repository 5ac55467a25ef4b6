#!/usr/bin/env bash
# Cross-builds the system for Windows x86-64 with MinGW-w64 into build/windows
# (zarvik.exe and encode_pattern.exe statically linked, the x264 encoder
# transform as x264_mft.dll, an in-process COM server, and the Windows build
# of the tests that need no platform seam), checks that they need no DLL
# beyond Windows' own, then runs them under Wine on Wine's own Media
# Foundation and Direct3D 11, in one prefix, stage by stage:
#
#   1. stock Wine: the Windows tests; the probe stops at the encoder (Wine
#      has no H.264 encoder transform), status 101;
#   2. the DLL registered by its own DllRegisterServer as the platform's
#      software encoder class: the probe falls back to it and stops with
#      status 101, since Wine has no video processor to convert the BGRA
#      capture to NV12 and the software encoder takes no BGRA input;
#   3. the DLL's asynchronous class added as a hardware encoder transform
#      (the software class stays, as on every Windows machine): the probe
#      gets "probe: OK" at the capture size with one IDR frame, and
#      encode_pattern.exe writes a stream that ffmpeg judges against the
#      pattern (tests/e2e/pattern_stream_check.sh).
#
# Each run's output, status and verdict are printed. Wine prefixes and the
# registration of COM server DLLs in them come from scripts/wine_prefixes.sh;
# run_probe / run_shown below run a program in a prefix and show what it
# printed, expect_run judges it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
source scripts/wine_prefixes.sh
# Wine's Direct3D 11 renders through OpenGL: under Xvfb that takes Mesa's
# software DRI driver, which a --no-install-recommends install leaves out.
ensure_packages "${WINDOWS_PACKAGES[@]}" libgl1-mesa-dri

build=build/windows
# The transform's asynchronous class (CLSID_X264AsyncEncoderMFT in
# src/x264_mft/h264_encoder_transform.hpp) and the name it is listed under.
x264_async_clsid=8B7C3F1E-2D4A-4C6B-9E5F-0A1B2C3D4E5F
x264_async_name="x264 H.264 Hardware-Mode Encoder MFT"
jobs=$(nproc)
start=$SECONDS

echo "== libx264 for MinGW"
bash scripts/build_x264_mingw.sh
x264_prefix="$PWD/build/windows-deps/x264"

echo "== Configure and build ($build)"
cmake -S . -B "$build" --no-warn-unused-cli \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release \
  -DZARVIK_WERROR=ON \
  -DZARVIK_WINDOWS_TESTS=ON \
  -DZARVIK_X264_PREFIX="$x264_prefix" >/dev/null
cmake --build "$build" -j"$jobs"

# DLLs that are part of every Windows x86-64 installation (and that Wine
# provides). Anything else an executable imports would have to ship beside
# it, against the README's "needs no installation".
system_dlls=(advapi32 avrt bcrypt combase d3d11 d3d12 dxgi dxva2 evr gdi32 kernel32 kernelbase mf mfplat
  mfreadwrite msvcrt ntdll ole32 oleaut32 propsys shell32 shlwapi ucrtbase user32 version winmm ws2_32)

# check_imports_are_system_dlls FILE...: fails, naming each offender, when a
# file imports a DLL that is not Windows' own.
check_imports_are_system_dlls() {
  local file dll name imports problems=()
  for file in "$@"; do
    if ! imports=$(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p'); then
      problems+=("$file: objdump could not read it")
      continue
    fi
    while read -r dll; do
      [[ -z "$dll" ]] && continue
      name=${dll,,}
      case "$name" in
        libstdc++*|libgcc*|libwinpthread*|vcruntime*|msvcp*|msvcr[0-9]*|ucrtbased*|api-ms-win-crt-*)
          problems+=("$file imports $dll: a compiler runtime, which must be linked statically") ;;
        api-ms-win-core-*) ;;
        *) [[ " ${system_dlls[*]} " == *" ${name%.dll} "* ]] \
             || problems+=("$file imports $dll: not one of Windows' own DLLs") ;;
      esac
    done <<<"$imports"
    echo "-- $file: $(tr '\n' ' ' <<<"$imports")"
  done
  if ((${#problems[@]} > 0)); then
    printf 'windows_build.sh: %s\n' "${problems[@]}" >&2
    echo "windows_build.sh: the executables must run on a bare Windows installation" >&2
    return 1
  fi
}

zarvik_exe=$build/src/bin/zarvik/zarvik.exe
encode_pattern_exe=$build/examples/encode_pattern.exe
transform_dll=$build/src/x264_mft/x264_mft.dll
echo "== Imports: Windows' own DLLs only"
check_imports_are_system_dlls "$zarvik_exe" "$encode_pattern_exe" "$transform_dll"

# The reference the Wine stream is judged against: the pattern's frames from
# the same source, built for this machine (two files; no Linux tree needed).
echo "== write_pattern_frames for this machine"
host_tools=$build/host-tools
write_pattern_frames=$host_tools/write_pattern_frames
mkdir -p "$host_tools"
g++ -std=c++20 -O2 -Wall -Wextra -Werror -I src/bin -o "$write_pattern_frames" \
  tests/e2e/write_pattern_frames.cpp src/bin/zarvik/test_pattern.cpp

wine_init
# Every prefix lives in $build/wine-prefix*; none keeps a wineserver after exit.
stop_all_prefixes() {
  local prefix
  for prefix in "$PWD/$build"/wine-prefix*/; do wine_stop "${prefix%/}"; done
}
trap stop_all_prefixes EXIT

# run_shown PREFIX LABEL PROGRAM [ARGS...]: runs a Windows program in PREFIX
# on Xvfb (Direct3D 11 needs a display), keeps its output in
# $build/LABEL.{stdout,stderr}, prints it, and leaves its exit status in
# run_status and both streams in run_stdout and run_stderr (CR LF line ends,
# as the C runtime writes them, made LF). Paths given to the program may be
# relative to this directory: Wine starts it there, on drive Z:.
run_shown() {
  local prefix=$1 label=$2
  shift 2
  local out="$build/$label.stdout" err="$build/$label.stderr"
  echo "== $label: $* (Wine, Xvfb)"
  run_status=0
  wine_run_with_display "$prefix" "$@" >"$out" 2>"$err" || run_status=$?
  echo "-- standard output"
  cat "$out"
  echo "-- standard error"
  cat "$err"
  echo "-- exit status $run_status"
  run_stdout=$(tr -d '\r' <"$out")
  run_stderr=$(tr -d '\r' <"$err")
  run_label=$label
}

# run_probe PREFIX LABEL: zarvik.exe through run_shown.
run_probe() {
  run_shown "$1" "$2" "$zarvik_exe"
}

# expect_run STATUS PATTERN...: fails unless the last run_shown ended with
# STATUS and each extended regular expression PATTERN matches a line it
# printed (on either stream).
expect_run() {
  local expected=$1 pattern missing=()
  shift
  for pattern in "$@"; do
    grep -Eq -- "$pattern" <<<"$run_stdout"$'\n'"$run_stderr" || missing+=("$pattern")
  done
  if [[ $run_status -eq $expected ]] && ((${#missing[@]} == 0)); then
    return 0
  fi
  echo "windows_build.sh: $run_label ended with status $run_status; expected $expected" >&2
  for pattern in "${missing[@]}"; do
    echo "windows_build.sh: $run_label printed no line matching $pattern" >&2
  done
  return 1
}

echo "== Fresh Wine prefix"
prefix="$PWD/$build/wine-prefix"
wine_prefix_create "$prefix"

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
  wine_run "$prefix" "$test" || failed+=("$test")
  wine_stop "$prefix"
done
if ((${#failed[@]} > 0)); then
  echo "windows_build.sh: failed under Wine: ${failed[*]}" >&2
  exit 1
fi

# Stock Wine gives a software Direct3D 11 device, but neither a video
# processor nor an H.264 encoder transform: set-up must fail at the encoder,
# not before.
run_probe "$prefix" probe-stock-wine
expect_run 101 \
  '^zarvik: fatal error at src/bin/zarvik/probe\.cpp:[0-9]+ \(H264Encoder::create\)$' \
  '^encoder init: "'

# The software class, registered by the DLL itself (DllRegisterServer: COM
# class and MFTRegister with the software encoder's documented inputs).
# The true answer for a machine without a video processor whose only
# encoder takes no BGRA: no encoder, said so.
echo "== Software encoder class: regsvr32 $transform_dll"
wine_regsvr32 "$prefix" "$transform_dll"
run_probe "$prefix" probe-software-class
expect_run 101 \
  '^Hardware H\.264 encoder unavailable, using software: ' \
  '^zarvik: fatal error at src/bin/zarvik/probe\.cpp:[0-9]+ \(H264Encoder::create\)$' \
  '^encoder init: "GPU video scaler unavailable and the H\.264 encoder takes no BGRA input: '

# The asynchronous class as a hardware encoder transform, its registry
# values written by the script (wine_prefixes.sh). It takes ARGB32, so the
# capture texture is encoded at its own size; GOP 90 means one IDR in the
# 90 frames.
echo "== Hardware encoder transform: $x264_async_clsid"
wine_register_hardware_h264_encoder "$prefix" "$transform_dll" "$x264_async_clsid" "$x264_async_name"
run_probe "$prefix" probe-hardware-transform
expect_run 0 \
  '^probe: encoder = .+ \(hardware: true\), encode 1920x1080$' \
  '^probe: pushed 90 frames, got [0-9]+ encoded \(1 IDR\), ' \
  '^probe: OK$'

stream=$build/wine-encode-pattern.h264
rm -f "$stream"
run_shown "$prefix" encode-pattern-hardware-transform "$encode_pattern_exe" "$stream"
expect_run 0 '^encode_pattern: wrote [0-9]+ frames, [0-9]+ bytes, 1920x1080 to '
written=$(sed -n 's/^encode_pattern: wrote \([0-9]*\) frames,.*/\1/p' <<<"$run_stdout")
# The example does not drain: when it ends, an asynchronous transform may
# still hold the frame its worker is encoding and output it announced after
# the last call collected (more with a deeper pipeline).
if ((written < 90 - 3)); then
  echo "windows_build.sh: encode_pattern wrote $written frames of 90" >&2
  exit 1
fi
echo "== ffmpeg's judgement of $stream"
bash tests/e2e/pattern_stream_check.sh "$stream" "$write_pattern_frames" 1920x1080 "$written" \
  "Constrained Baseline"

echo "== Windows build and Wine runs passed in $((SECONDS - start)) s"
