#!/usr/bin/env bash
# Judges an H.264 stream against the probe's test pattern: decoded, frame i
# must match pattern frame i as ffmpeg scales it on its own, by the mean luma
# PSNR over all frames. Prints the mean; fails when fewer or more frames were
# compared or the mean is below the floor.
# Usage: pattern_psnr.sh WRITE_PATTERN_FRAMES STREAM FRAMES WIDTHxHEIGHT MIN_DB
# (ffmpeg from $FFMPEG, or the PATH)
set -uo pipefail
write_pattern_frames=$1
stream=$2
frames=$3
size=$4
min_db=$5
ffmpeg=${FFMPEG:-ffmpeg}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  [[ -s $work/psnr.log ]] && tail -n 20 "$work/psnr.log" >&2
  exit 1
}

# Both sides are renumbered one frame per tick so that the psnr filter pairs
# frame i with frame i whatever rate the raw H.264 demuxer assumes.
psnr_log=$work/psnr.stats
"$write_pattern_frames" - "$frames" |
  "$ffmpeg" -nostdin -hide_banner -nostats -v error \
    -f h264 -i "$stream" \
    -f rawvideo -pix_fmt bgra -s 1920x1080 -r 30 -i pipe:0 \
    -lavfi "[0:v]settb=1/30,setpts=N,format=yuv420p[encoded];
            [1:v]settb=1/30,setpts=N,scale=${size/x/:},format=yuv420p[reference];
            [encoded][reference]psnr=stats_file=$psnr_log" \
    -f null - 2>"$work/psnr.log" || fail "ffmpeg psnr run failed"

compared=$(wc -l <"$psnr_log")
[[ $compared -eq $frames ]] || fail "psnr compared $compared frames, expected $frames"
mean_y=$(awk '{ for (f = 1; f <= NF; ++f) if ($f ~ /^psnr_y:/) { sub(/^psnr_y:/, "", $f); sum += $f } }
              END { printf "%.2f", sum / NR }' "$psnr_log")
awk -v y="$mean_y" -v min="$min_db" 'BEGIN { exit !(y >= min) }' ||
  fail "mean luma PSNR $mean_y dB, expected at least $min_db dB"
echo "$mean_y"
