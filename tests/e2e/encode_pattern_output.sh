#!/usr/bin/env bash
# The example's file is a conforming H.264 stream that shows the probe's
# pattern: 90 Baseline-family frames at 1280x720, IDR first and no B-frames,
# matching the pattern as ffmpeg scales it on its own
# (pattern_stream_check.sh). Also the example's argument and file errors.
# Usage: encode_pattern_output.sh ENCODE_PATTERN WRITE_PATTERN_FRAMES
# (ffmpeg and ffprobe from $FFMPEG and $FFPROBE, or the PATH, as the check takes them)
set -uo pipefail
encode_pattern=$1
write_pattern_frames=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

readonly kFrames=90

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

# --- The stream, judged by pattern_stream_check.sh beside this file.
stream=$work/pattern.h264
"$encode_pattern" "$stream" >"$work/encode.log" 2>&1 || fail "encode_pattern: exit status $?"
bash "$(dirname "$0")/pattern_stream_check.sh" "$stream" "$write_pattern_frames" 1280x720 "$kFrames" ||
  fail "the example's stream"
