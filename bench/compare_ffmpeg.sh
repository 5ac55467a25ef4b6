#!/usr/bin/env bash
# The probe's encode call beside ffmpeg doing the same whole job on the same
# frames (1920x1080 BGRA -> scale to 1280x720 NV12 -> libx264 ultrafast,
# zero latency, Baseline, 4 Mbit/s, GOP 90, no B-frames), plus the stage
# breakdown of encode_bench and the peak memory of a whole probe run.
#
#   bash bench/compare_ffmpeg.sh [BUILD_DIR]   (default build/bench, Release)
#
# Goals: probe average at most 0.6x ffmpeg's wall time per frame, probe p95
# under twice its average, peak resident memory under 100 MB.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${TEST_PACKAGES[@]}" time

build=${1:-build/bench}
readonly kFrames=90
readonly kProbeRuns=5
readonly kFfmpegRuns=3

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target zarvik encode_bench write_pattern_frames >/dev/null
zarvik=$build/src/bin/zarvik/zarvik

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "== encode_bench: the encode call and its stages"
"$build/bench/encode_bench" | grep -v '^MF H.264\|^Hardware H.264'

echo
echo "== probe: $kProbeRuns runs"
for ((run = 1; run <= kProbeRuns; ++run)); do
  "$zarvik" | sed -n 's/^probe: encode call avg \([0-9.]*\) ms, p95 \([0-9.]*\) ms$/\1 \2/p'
done >"$work/probe_times"
probe_avg=$(cut -d' ' -f1 "$work/probe_times" | median)
probe_p95=$(cut -d' ' -f2 "$work/probe_times" | median)
echo "encode call avg $probe_avg ms, p95 $probe_p95 ms (medians over the runs)"

echo
echo "== ffmpeg: the same job, $kFfmpegRuns runs of $kFrames frames"
"$build/tests/e2e/write_pattern_frames" "$work/frames.bgra" "$kFrames"
for ((run = 1; run <= kFfmpegRuns; ++run)); do
  start=$(date +%s%N)
  ffmpeg -nostdin -hide_banner -v error -y \
    -f rawvideo -pix_fmt bgra -s 1920x1080 -r 30 -i "$work/frames.bgra" \
    -vf scale=1280:720,format=nv12 -c:v libx264 -preset ultrafast -tune zerolatency \
    -profile:v baseline -b:v 4M -maxrate 4M -bufsize 4M -g 90 -bf 0 "$work/out.h264"
  stop=$(date +%s%N)
  awk -v ns=$((stop - start)) -v n="$kFrames" 'BEGIN { printf "%.3f\n", ns / 1e6 / n }'
done >"$work/ffmpeg_times"
ffmpeg_per_frame=$(median <"$work/ffmpeg_times")
echo "wall time per frame $ffmpeg_per_frame ms (median; runs: $(tr '\n' ' ' <"$work/ffmpeg_times"))"

echo
echo "== peak memory of one probe run"
/usr/bin/time -v "$zarvik" >/dev/null 2>"$work/time_v"
peak_kb=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/time_v")
echo "maximum resident set size $peak_kb KB ($(awk -v k="$peak_kb" 'BEGIN { printf "%.1f", k / 1024 }') MB)"

echo
echo "== goals"
verdict() { awk "BEGIN { exit !($1) }" && echo met || echo MISSED; }
echo "probe avg / ffmpeg per frame: $(awk -v a="$probe_avg" -v f="$ffmpeg_per_frame" \
  'BEGIN { printf "%.2f", a / f }') (goal <= 0.60): $(verdict "$probe_avg <= 0.6 * $ffmpeg_per_frame")"
echo "probe p95 / avg: $(awk -v a="$probe_avg" -v p="$probe_p95" 'BEGIN { printf "%.2f", p / a }')" \
  "(goal < 2): $(verdict "$probe_p95 < 2 * $probe_avg")"
echo "peak memory: $peak_kb KB (goal < 100 MB): $(verdict "$peak_kb < 100 * 1024")"
