#!/usr/bin/env bash
# The real program in an X server with a window manager (openbox): a close request, as
# the title bar's close button sends it, made during a batch that passes over files it
# cannot decode, closes the window once the batch has converted every file and its
# report has been answered; the program then ends cleanly.
# Usage: close_during_batch_test.sh PROGRAM CLOSE-WINDOW DRAG-FILES
# On failure, a screenshot is left as e2e-close-during-batch-failure.png in the working folder.
set -euo pipefail

program=$1
close_window=$2
drag_source=$3
work=$(mktemp -d)
failure_screenshot="$PWD/e2e-close-during-batch-failure.png"
source "$(dirname "$0")/../support/xserver.sh"
source "$(dirname "$0")/../support/window_driving.sh"
source "$(dirname "$0")/../support/large_webp.sh"

start_xserver
start_window_manager

# Large files, with one that cannot be decoded after every third.
mkdir "$work/batch"
make_large_webp "$work/large.webp"
for i in $(seq -w 1 12); do
  ln "$work/large.webp" "$work/batch/$i-large.webp"
  [ $((10#$i % 3)) -ne 0 ] || head -c 4096 /dev/urandom >"$work/batch/$i-undecodable.webp"
done
listed=("$work"/batch/*.webp)

start_program "$(dirname "$program")"
window=$(wait_for_window "QEV \.WEBP CONVERTER: WEBP Library loaded OK")
drop_files "$window" "${listed[@]}"
[ "$drop_result" = copy ] || fail "the window did not take ${#listed[@]} files dropped on it: \"$drop_result\""

click "$window" 289 264  # CONVERT, with JPG chosen at start
xdotool mousemove 0 0
wait_for_file "$work/batch/01-large.webp.jpg"
"$close_window" "$window"
[ ! -e "$work/batch/12-large.webp.jpg" ] || fail "the batch had ended before the close request; it needs more files"
wait_for_window "Qev-webp-converter" 300 >/dev/null
expect_box report
expect_program_ends
[ "$(ls "$work/batch" | grep -c '\.jpg$')" -eq 12 ] ||
  fail "the batch did not convert every file: $(ls "$work/batch" | grep '\.jpg$' | tr '\n' ' ')"
echo "PASS"
