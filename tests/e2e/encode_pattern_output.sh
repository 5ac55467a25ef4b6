#!/usr/bin/env bash
# The example's file is a conforming H.264 stream that shows the probe's
# pattern: ffprobe reads 90 Baseline-family frames at 1280x720, IDR first and
# no B-frames; decoded, it matches the pattern as ffmpeg scales it on its own
# (pattern_psnr.sh: luma PSNR, mean over the frames). Also the example's
# argument and file errors.
# Usage: encode_pattern_output.sh ENCODE_PATTERN WRITE_PATTERN_FRAMES
# (ffmpeg and ffprobe from $FFMPEG and $FFPROBE, or the PATH)
set -uo pipefail
encode_pattern=$1
write_pattern_frames=$2
ffprobe=${FFPROBE:-ffprobe}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

readonly kFrames=90
readonly kMinLumaPsnr=35  # dB

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.log; do
    [[ -s $f ]] && { echo "-- $(basename "$f")" >&2; tail -n 20 "$f" >&2; }
  done
  exit 1
}

# --- Argument and file errors: status 2, a message, no encoding started.
error_cases=(
  ""                          # no argument
  "$work/a.h264 $work/b.h264" # one too many
  "/nonexistent/dir/out.h264" # directory missing
)
for args in "${error_cases[@]}"; do
  # shellcheck disable=SC2086  # the table's entries are word lists
  "$encode_pattern" $args >"$work/error_out.log" 2>"$work/error_err.log"
  status=$?
  [[ $status -eq 2 ]] || fail "encode_pattern $args: exit status $status, expected 2"
  [[ -s $work/error_err.log ]] || fail "encode_pattern $args: no message on standard error"
  [[ ! -s $work/error_out.log ]] || fail "encode_pattern $args: set-up started"
done
# A device that takes no bytes: the write fails after set-up.
if [[ -w /dev/full ]]; then
  "$encode_pattern" /dev/full >/dev/null 2>"$work/error_err.log"
  status=$?
  [[ $status -eq 2 ]] || fail "encode_pattern /dev/full: exit status $status, expected 2"
  grep -q "cannot write /dev/full" "$work/error_err.log" || fail "encode_pattern /dev/full: no message"
fi
rm -f "$work"/error_*.log

# --- The stream.
stream=$work/pattern.h264
"$encode_pattern" "$stream" >"$work/encode.log" 2>&1 || fail "encode_pattern: exit status $?"
[[ -s $stream ]] || fail "no stream written"

probe() { "$ffprobe" -v error -f h264 "$@" "$stream"; }

info=$(probe -select_streams v:0 -count_frames \
  -show_entries stream=codec_name,profile,width,height,has_b_frames,nb_read_frames \
  -of default=noprint_wrappers=1) || fail "ffprobe cannot read the stream"
field() { sed -n "s/^$1=//p" <<<"$info"; }
[[ $(field codec_name) == h264 ]] || fail "codec $(field codec_name)"
[[ $(field width)x$(field height) == 1280x720 ]] || fail "size $(field width)x$(field height)"
[[ $(field profile) == "Baseline" || $(field profile) == "Constrained Baseline" ]] ||
  fail "profile $(field profile), expected Baseline or Constrained Baseline"
[[ $(field has_b_frames) == 0 ]] || fail "has_b_frames=$(field has_b_frames)"
[[ $(field nb_read_frames) == "$kFrames" ]] || fail "$(field nb_read_frames) frames, expected $kFrames"

# One "key_frame,pict_type" line per frame; x264's SEI shows as side data of
# the first frame (a trailing field and an empty line), dropped here.
mapfile -t frames < <(probe -show_entries frame=key_frame,pict_type -of csv=p=0 |
  sed -n 's/^\([01],[A-Z?]\).*/\1/p')
[[ ${#frames[@]} -eq $kFrames ]] || fail "${#frames[@]} decoded frames, expected $kFrames"
[[ ${frames[0]} == "1,I" ]] || fail "first frame is '${frames[0]}', expected a key I frame"
for i in "${!frames[@]}"; do
  [[ ${frames[$i]} != *,B ]] || fail "frame $i is a B-frame"
done

# --- The pictures.
mean_y=$(bash "$(dirname "$0")/pattern_psnr.sh" "$write_pattern_frames" "$stream" "$kFrames" 1280x720 \
  "$kMinLumaPsnr") || fail "the pictures do not match the pattern"

echo "example stream OK: $kFrames frames, $(field profile), mean luma PSNR $mean_y dB"
