#!/usr/bin/env bash
# A whole probe run on this machine: no hardware encoder, so the software
# transform (libx264) encodes on the Direct3D 11 device. Checks every report
# line in order, the bitrate held over the run and a clean exit.
# Usage: probe_run.sh ZARVIK
set -uo pipefail
zarvik=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "-- standard output" >&2; cat "$work/out" >&2
  echo "-- standard error" >&2; cat "$work/err" >&2
  exit 1
}

"$zarvik" >"$work/out" 2>"$work/err"
status=$?
[[ $status -eq 0 ]] || fail "exit status $status, expected 0"
[[ ! -s $work/err ]] || fail "standard error is not empty"

mapfile -t lines <"$work/out"
# Literal lines, and patterns (leading ~) for those with measured figures.
expected=(
  "Hardware H.264 encoder unavailable, using software: no hardware H.264 encoder MFTs on this machine"
  "MF H.264 codec property AVEncCommonLowLatency was not applied: One or more arguments are not valid. (0x80070057)"
  "MF H.264 encoder ready: Microsoft H.264 software MFT (1280x720 @ 30 fps, 4000 kbps)"
  "probe: encoder = Microsoft H.264 software MFT (hardware: false), encode 1280x720"
  'diag: MFCreateDXGISurfaceBuffer riid=ID3D11Texture2D: Ok("ok")'
  '~^probe: pushed 90 frames, got 90 encoded \(1 IDR\), ([0-9]+\.[0-9]) KB total$'
  '~^probe: encode call avg [0-9]+\.[0-9]{2} ms, p95 [0-9]+\.[0-9]{2} ms$'
  "probe: OK"
)
[[ ${#lines[@]} -eq ${#expected[@]} ]] ||
  fail "${#lines[@]} lines on standard output, expected ${#expected[@]}"

kilobytes=
for i in "${!expected[@]}"; do
  want=${expected[$i]}
  got=${lines[$i]}
  if [[ $want == "~"* ]]; then
    [[ $got =~ ${want:1} ]] || fail "line $((i + 1)): '$got' does not match /${want:1}/"
    [[ -n ${BASH_REMATCH[1]:-} ]] && kilobytes=${BASH_REMATCH[1]}
  else
    [[ $got == "$want" ]] || fail "line $((i + 1)): '$got', expected '$want'"
  fi
done

# Constant bitrate over the run: 4,000,000 bit/s for 3 s is 1,500,000 bytes,
# 1464.8 KB; within 10%.
awk -v kb="$kilobytes" 'BEGIN { target = 4000000 * 3 / 8 / 1024;
                                exit !(kb >= target * 0.9 && kb <= target * 1.1) }' ||
  fail "$kilobytes KB total, expected 1464.8 KB within 10%"

echo "probe run OK: $kilobytes KB, ${lines[6]#probe: }"
