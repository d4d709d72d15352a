#!/usr/bin/env bash
# The real program in an X server of its own (Xvfb), driven with xdotool as a user does:
# started from its own folder it loads the decoder and converts a file chosen in the add
# dialog; started from another folder it reports the missing decoder, and CONVERT shows
# the error, then the report of the file not converted. A batch that meets a file it
# cannot decode and then one it cannot open shows the error, then the file passed over.
# Each run ends with the window closed as its close button does.
# Usage: program_test.sh PROGRAM CLOSE-WINDOW PING-WINDOW POINTER-CURSOR
# On failure, a screenshot is left as e2e-failure.png in the working folder.
set -euo pipefail

program=$1
close_window=$2
ping_window=$3
pointer_cursor=$4
work=$(mktemp -d)
failure_screenshot="$PWD/e2e-failure.png"
source "$(dirname "$0")/../support/xserver.sh"
source "$(dirname "$0")/../support/window_driving.sh"

start_xserver

mkdir "$work/pictures" "$work/elsewhere"
convert -size 64x48 gradient:orange-navy -depth 8 "$work/source.png"
cwebp -quiet -lossless "$work/source.png" -o "$work/pictures/cat photo.webp"
input="$work/pictures/cat photo.webp"

echo "Started from its own folder"
start_program "$(dirname "$program")"
window=$(wait_for_window "QEV \.WEBP CONVERTER: WEBP Library loaded OK")
xdotool getwindowgeometry "$window" | grep -q "Geometry: 628x310" ||
  fail "the window is not 628x310: $(xdotool getwindowgeometry "$window")"
note_idle_cursor "$window"
add_files "$window" "$input"
click_on "$window" CONVERT  # with JPG chosen at start
wait_for_batch_end "$window"
[ -e "$input.jpg" ] || fail "$input.jpg was not written"
[ "$(identify -format '%m %w %h' "$input.jpg")" = "JPEG 64 48" ] || fail "$input.jpg is not a 64x48 JPEG"
click_on "$window" BMP
click_on "$window" CONVERT
wait_for_batch_end "$window"
[ -e "$input.bmp" ] || fail "$input.bmp was not written"
[[ "$(identify -format '%m %w %h' "$input.bmp")" =~ ^BMP3?\ 64\ 48$ ]] || fail "$input.bmp is not a 64x48 BMP"
[ "$(differing_pixels "$work/source.png" "$input.bmp")" = 0 ] ||
  fail "$input.bmp does not hold the source's pixels"

echo "A batch that passes over a file it cannot decode, then ends at one it cannot open"
mkdir "$work/batch"
head -c 4096 /dev/urandom >"$work/batch/garbage.webp"
for name in ok gone ok2; do cp "$input" "$work/batch/$name.webp"; done
click_on "$window" CLEAR
add_files "$window" "$work/batch/garbage.webp" "$work/batch/ok.webp" "$work/batch/gone.webp" \
          "$work/batch/ok2.webp"
rm "$work/batch/gone.webp"  # after it was listed
click_on "$window" CONVERT  # with BMP chosen
expect_box box      # "Cannot open file ...gone.webp..." first
expect_box report   # then garbage.webp, passed over before it, and where it stopped
[ "$(ls "$work/batch" | tr '\n' ' ')" = "garbage.webp ok.webp ok.webp.bmp ok2.webp " ] ||
  fail "the batch wrote $(ls "$work/batch")"
close_program "$window"

echo "Started from another folder"
rm "$input.jpg" "$input.bmp"
start_program "$work/elsewhere"
window=$(wait_for_window "QEV \.WEBP CONVERTER: WEBP Library load ERROR")
add_files "$window" "$input"
click_on "$window" CONVERT
expect_box box      # the decoder is not loaded
expect_box report   # the one file, where the batch stopped
[ "$(ls "$work/pictures")" = "cat photo.webp" ] || fail "files were written: $(ls "$work/pictures")"
close_program "$window"
echo "PASS"
