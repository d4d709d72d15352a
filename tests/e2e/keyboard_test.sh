#!/usr/bin/env bash
# The real program driven by the keyboard alone, in an X server of its own: Tab to ADD
# FILEs, Space, a file's path typed into the dialog's name box (its completion list open)
# and Enter; then Tab reaches CONVERT and Space presses it, and the output appears. Down
# then checks BMP among the format buttons and Up goes back; Tab goes on to the link after
# ? HELP, whose page Enter opens.
# Usage: keyboard_test.sh PROGRAM CLOSE-WINDOW PING-WINDOW POINTER-CURSOR
# On failure, a screenshot is left as keyboard-failure.png in the working folder.
set -euo pipefail

program=$1
close_window=$2
ping_window=$3
pointer_cursor=$4
work=$(mktemp -d)
failure_screenshot="$PWD/keyboard-failure.png"
source "$(dirname "$0")/../support/xserver.sh"
source "$(dirname "$0")/../support/window_driving.sh"

start_xserver
start_window_manager

mkdir "$work/pictures" "$work/bin"
convert -size 40x30 gradient:orange-navy -depth 8 "$work/source.png"
cwebp -quiet -lossless "$work/source.png" -o "$work/pictures/cat.webp"
cp "$work/pictures/cat.webp" "$work/pictures/catalogue.webp"
input="$work/pictures/cat.webp"
# Without a desktop, Qt hands a web address to the first xdg-open on the PATH: this one
# notes it instead of starting a browser.
cat >"$work/bin/xdg-open" <<END
#!/bin/sh
printf '%s\n' "\$@" >>"$work/opened"
END
chmod +x "$work/bin/xdg-open"
touch "$work/opened"

# converted WINDOW PATH: waits for the batch that a key just started to end (the window
# takes no keys before), and expects the file written.
converted() {
  wait_for_batch_end "$1"
  [ -e "$2" ] || fail "$2 was not written"
}

# press WINDOW KEY...: the keys, one after another, once the window has the keyboard.
press() {
  local window=$1
  shift
  wait_for_focus "$window"
  settle "$window"
  for key; do
    xdotool key "$key"
    settle "$window"
  done
}

program_env=("PATH=$work/bin:$PATH")

start_program "$(dirname "$program")"
window=$(wait_for_window "QEV \.WEBP CONVERTER: WEBP Library loaded OK")
note_idle_cursor "$window"
# The focus starts on the list, the first stop.
press "$window" Tab space
dialog=$(wait_for_window "Open")
wait_for_focus "$dialog"
# Typed whole, the path's last name matches two files: the completion list shows.
xdotool type --delay 20 "$input"
xdotool key Return
wait_until_gone "Open"
press "$window" Tab space  # CONVERT, with JPG chosen at start
converted "$window" "$input.jpg"
[ "$(identify -format '%m %w %h' "$input.jpg")" = "JPEG 40 30" ] || fail "$input.jpg is not a 40x30 JPEG"

# From CONVERT: CLEAR, REMOVE FILE, then the format buttons at JPG. Down checks BMP; back
# to CONVERT with Shift+Tab, past the same stops.
press "$window" Tab Tab Tab Down shift+Tab shift+Tab shift+Tab space
converted "$window" "$input.bmp"
[[ "$(identify -format '%m' "$input.bmp")" =~ ^BMP3?$ ]] || fail "$input.bmp is not a BMP"
# Up goes back to JPG; CONVERT writes the JPEG again.
rm "$input.jpg"
press "$window" Tab Tab Tab Up shift+Tab shift+Tab shift+Tab space
converted "$window" "$input.jpg"

# On from the format buttons: ? HELP, then the link, which Return opens.
press "$window" Tab Tab Tab Tab Tab Return
wait_for_line "$work/opened" "https?://.*/donate/?" || fail "Return on the link opened $(cat "$work/opened")"
[ "$(wc -l <"$work/opened")" -eq 1 ] || fail "the keys opened: $(cat "$work/opened")"
close_program "$window"
echo "PASS"
