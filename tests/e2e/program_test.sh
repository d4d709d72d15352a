#!/usr/bin/env bash
# The real program in an X server of its own (Xvfb), driven with xdotool as a user does:
# started from its own folder it loads the decoder and converts a file chosen in the add
# dialog; started from another folder it reports the missing decoder, and CONVERT shows
# the error. Each run ends with the window closed as its close button does.
# Usage: program_test.sh PROGRAM CLOSE-WINDOW
# On failure, a screenshot is left as e2e-failure.png in the working folder.
set -euo pipefail

program=$1
close_window=$2
screenshot="$PWD/e2e-failure.png"
work=$(mktemp -d)
xvfb_pid=""
program_pid=""

cleanup() {
  [ -z "$program_pid" ] || kill "$program_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  import -window root "$screenshot" 2>/dev/null || true
  [ ! -s "$work/program.log" ] || sed 's/^/program: /' "$work/program.log" >&2
  exit 1
}

# Waits up to 20 seconds for a shown window whose whole name matches the pattern; prints its id.
wait_for_window() {
  local id
  id=$(timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) ||
    fail "no window named \"$1\""
  echo "$id"
}

wait_until_gone() {
  for _ in $(seq 200); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  fail "the window \"$1\" stays open"
}

# Clicks at a point of a window's client area.
click() {
  xdotool mousemove --window "$1" "$2" "$3"
  sleep 0.2
  xdotool click 1
}

start_program() {
  (cd "$1" && exec "$program") >"$work/program.log" 2>&1 &
  program_pid=$!
}

# Closes the window and expects the program to end cleanly.
close_program() {
  "$close_window" "$1"
  for _ in $(seq 100); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$program_pid" 2>/dev/null && fail "the program goes on after its window was closed"
  local status=0
  wait "$program_pid" || status=$?
  program_pid=""
  [ "$status" -eq 0 ] || fail "the program ended with status $status"
}

# Chooses a file in the add dialog by typing its full path in quotes, as a user lists
# names in it (unquoted, the name box's completion pops up and takes the next click).
add_file() {
  click "$1" 41 264  # ADD FILEs
  wait_for_window "Open" >/dev/null
  sleep 0.3
  xdotool type --delay 15 "\"$2\""
  xdotool key Return
  wait_until_gone "Open"
  sleep 0.3
}

wait_for_file() {
  for _ in $(seq 200); do
    [ ! -e "$1" ] || return 0
    sleep 0.1
  done
  fail "$1 was not written"
}

# An X server of its own: it picks a free display number itself.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ ! -s "$work/display" ] || break
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n 1 "$work/display")"
export QT_QPA_PLATFORM=xcb
# Only read by a build with the sanitizers.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(dirname "$0")/lsan.supp"
unset QT_QPA_PLATFORMTHEME XDG_CURRENT_DESKTOP DESKTOP_SESSION

mkdir "$work/pictures" "$work/elsewhere"
convert -size 64x48 gradient:orange-navy -depth 8 "$work/source.png"
cwebp -quiet -lossless "$work/source.png" -o "$work/pictures/cat photo.webp"
input="$work/pictures/cat photo.webp"

echo "Started from its own folder"
start_program "$(dirname "$program")"
window=$(wait_for_window "QEV \.WEBP CONVERTER: WEBP Library loaded OK")
xdotool getwindowgeometry "$window" | grep -q "Geometry: 628x310" ||
  fail "the window is not 628x310: $(xdotool getwindowgeometry "$window")"
add_file "$window" "$input"
click "$window" 289 264  # CONVERT, with JPG chosen at start
wait_for_file "$input.jpg"
[ "$(identify -format '%m %w %h' "$input.jpg")" = "JPEG 64 48" ] || fail "$input.jpg is not a 64x48 JPEG"
click "$window" 567 264  # BMP
click "$window" 289 264  # CONVERT
wait_for_file "$input.bmp"
[[ "$(identify -format '%m %w %h' "$input.bmp")" =~ ^BMP3?\ 64\ 48$ ]] || fail "$input.bmp is not a 64x48 BMP"
[ "$(compare -metric AE "$work/source.png" "$input.bmp" null: 2>&1)" = "0" ] ||
  fail "$input.bmp does not hold the source's pixels"
close_program "$window"

echo "Started from another folder"
rm "$input.jpg" "$input.bmp"
start_program "$work/elsewhere"
window=$(wait_for_window "QEV \.WEBP CONVERTER: WEBP Library load ERROR")
add_file "$window" "$input"
click "$window" 289 264  # CONVERT
wait_for_window "Qev-webp-converter" >/dev/null
xdotool key Return  # OK
wait_until_gone "Qev-webp-converter"
[ "$(ls "$work/pictures")" = "cat photo.webp" ] || fail "files were written: $(ls "$work/pictures")"
close_program "$window"
echo "PASS"
