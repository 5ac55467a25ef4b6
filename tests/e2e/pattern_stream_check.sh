#!/usr/bin/env bash
# Judges an H.264 file that should hold the probe's test pattern, with
# ffmpeg as the independent judge: ffprobe reads FRAMES frames of SIZE in an
# accepted profile, no B-frames, the first picture an IDR slice; decoded, it
# matches the pattern as ffmpeg scales it to SIZE on its own (luma PSNR, mean
# over the frames, at least 35 dB, by pattern_psnr.sh beside this file).
# Prints one summary line on success, the failure on standard error
# otherwise.
#
# Usage: pattern_stream_check.sh STREAM WRITE_PATTERN_FRAMES SIZE FRAMES [PROFILES]
#   SIZE      WIDTHxHEIGHT of the encoded pictures (1280x720 when the GPU
#             scaler ran, 1920x1080, the capture size, when it did not)
#   PROFILES  the accepted ffprobe profile names, |-separated
#             (default "Baseline|Constrained Baseline")
# (ffmpeg and ffprobe from $FFMPEG and $FFPROBE, or the PATH)
set -uo pipefail
if (($# < 4 || $# > 5)); then
  echo "usage: pattern_stream_check.sh STREAM WRITE_PATTERN_FRAMES SIZE FRAMES [PROFILES]" >&2
  exit 2
fi
stream=$1
write_pattern_frames=$2
size=$3
frame_count=$4
profiles=${5:-"Baseline|Constrained Baseline"}
ffmpeg=${FFMPEG:-ffmpeg}
ffprobe=${FFPROBE:-ffprobe}

readonly kMinLumaPsnr=35  # dB
readonly kIdrSlice=5      # nal_unit_type of a slice of an IDR picture
readonly kNonIdrSlice=1

fail() {
  echo "FAIL: $stream: $*" >&2
  exit 1
}

[[ -s $stream ]] || fail "no stream written"
[[ $frame_count =~ ^[1-9][0-9]*$ ]] || fail "frame count '$frame_count' is not a positive number"

probe() { "$ffprobe" -v error -f h264 "$@" "$stream"; }

info=$(probe -select_streams v:0 -count_frames \
  -show_entries stream=codec_name,profile,width,height,has_b_frames,nb_read_frames \
  -of default=noprint_wrappers=1) || fail "ffprobe cannot read the stream"
field() { sed -n "s/^$1=//p" <<<"$info"; }
profile=$(field profile)
[[ $(field codec_name) == h264 ]] || fail "codec $(field codec_name)"
[[ $(field width)x$(field height) == "$size" ]] || fail "size $(field width)x$(field height), expected $size"
[[ "|$profiles|" == *"|$profile|"* ]] || fail "profile $profile, expected one of: $profiles"
[[ $(field has_b_frames) == 0 ]] || fail "has_b_frames=$(field has_b_frames)"
[[ $(field nb_read_frames) == "$frame_count" ]] ||
  fail "$(field nb_read_frames) frames, expected $frame_count"

# One "key_frame,pict_type" line per frame; x264's SEI shows as side data of
# the first frame (a trailing field and an empty line), dropped here.
mapfile -t frames < <(probe -show_entries frame=key_frame,pict_type -of csv=p=0 |
  sed -n 's/^\([01],[A-Z?]\).*/\1/p')
[[ ${#frames[@]} -eq $frame_count ]] || fail "${#frames[@]} decoded frames, expected $frame_count"
[[ ${frames[0]} == "1,I" ]] || fail "first frame is '${frames[0]}', expected a key I frame"
for i in "${!frames[@]}"; do
  [[ ${frames[$i]} != *,B ]] || fail "frame $i is a B-frame"
done

# A key I frame need not be an IDR picture (a recovery point is one too):
# the NAL unit type of the first packet's first slice says. trace_headers
# prints the parameter sets of the extradata first, then "Packet:" and each
# packet's units.
first_slice=$("$ffmpeg" -nostdin -hide_banner -f h264 -i "$stream" -c:v copy -frames:v 1 \
    -bsf:v trace_headers -f null - 2>&1 |
  awk -v idr="$kIdrSlice" -v non_idr="$kNonIdrSlice" \
    '/Packet:/ { packet = 1; next }
     packet && /nal_unit_type/ && ($NF == idr || $NF == non_idr) { print $NF; exit }')
[[ $first_slice == "$kIdrSlice" ]] ||
  fail "the first slice has NAL unit type '${first_slice:-none}', expected $kIdrSlice (IDR)"

# --- The pictures, against the pattern as ffmpeg scales it to SIZE.
mean_y=$(bash "$(dirname "$0")/pattern_psnr.sh" "$write_pattern_frames" "$stream" "$frame_count" "$size" \
  "$kMinLumaPsnr") || fail "the pictures do not match the pattern"

echo "stream OK: $frame_count frames, $size, $profile, first picture IDR, no B-frames," \
  "mean luma PSNR $mean_y dB"
