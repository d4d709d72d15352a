#!/usr/bin/env bash
# The real program in an X server with a window manager (openbox): a close request, as
# the title bar's close button sends it, made during a batch that passes over files it
# cannot decode, leaves the window open while the batch runs and closes it once the batch
# has converted every file and its report has been answered; the program then ends
# cleanly. The batch is held at one of its files while the request is made, so that it
# runs meanwhile however fast the machine is.
# Usage: close_during_batch_test.sh PROGRAM CLOSE-WINDOW PING-WINDOW DRAG-FILES HOLD-OPEN
# On failure, a screenshot is left as e2e-close-during-batch-failure.png in the working folder.
set -euo pipefail

program=$1
close_window=$2
ping_window=$3
drag_source=$4
hold_open_library=$5
work=$(mktemp -d)
failure_screenshot="$PWD/e2e-close-during-batch-failure.png"
source "$(dirname "$0")/../support/xserver.sh"
source "$(dirname "$0")/../support/window_driving.sh"
source "$(dirname "$0")/../support/held_open.sh"
source "$(dirname "$0")/../support/large_webp.sh"

# A guard against a hang only, many times what a loaded machine takes on one core in a
# sanitizer build to reach the file held, or to end the batch once let go.
batch_patience=900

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

hold_open_of "$work/batch/07-large.webp"
start_program "$(dirname "$program")"
window=$(wait_for_window "QEV \.WEBP CONVERTER: WEBP Library loaded OK")
drop_files "$window" "${listed[@]}"
[ "$drop_result" = copy ] || fail "the window did not take ${#listed[@]} files dropped on it: \"$drop_result\""

click_on "$window" CONVERT  # with JPG chosen at start
xdotool mousemove 0 0
wait_until_open_held "$batch_patience"
"$close_window" "$window"
settle "$window"  # the window has taken the request
xdotool search --onlyvisible --name "^QEV \.WEBP CONVERTER: .*" 2>/dev/null | grep -qx "$window" ||
  fail "the window closed while the batch ran"
release_open
wait_for_window "Qev-webp-converter" "$batch_patience" >/dev/null
expect_box report
expect_program_ends
[ "$(ls "$work/batch" | grep -c '\.jpg$')" -eq 12 ] ||
  fail "the batch did not convert every file: $(ls "$work/batch" | grep '\.jpg$' | tr '\n' ' ')"
echo "PASS"
