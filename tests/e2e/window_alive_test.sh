#!/usr/bin/env bash
# A long batch in the real program, in an X server with a window manager (openbox),
# driven as a user drives it. While the batch converts, the window answers every
# _NET_WM_PING, sent every 500 ms as a window manager sends it, also while the batch is
# held (how late the latest answer came is printed, not judged: that is the machine's
# pace); it paints again what another window covered; it takes no click: CLEAR changes
# nothing; and it takes files dropped on it, which join the list after the batch, in the
# order dropped.
# The batch is held at one of its files until all that is done, so that it runs
# meanwhile however fast the machine is; large files before and after that one keep the
# cores busy. Its last file cannot be decoded, so that the batch ends with its report: a
# window, shown once the batch is over, after which clicks are taken.
# Usage: window_alive_test.sh PROGRAM CLOSE-WINDOW PING-WINDOW COVER-WINDOW DRAG-FILES HOLD-OPEN
# On failure, a screenshot is left as e2e-window-alive-failure.png in the working folder.
set -euo pipefail

program=$1
close_window=$2
ping_window=$3
cover_window=$4
drag_source=$5
hold_open_library=$6
work=$(mktemp -d)
failure_screenshot="$PWD/e2e-window-alive-failure.png"
source "$(dirname "$0")/../support/xserver.sh"
source "$(dirname "$0")/../support/window_driving.sh"
source "$(dirname "$0")/../support/held_open.sh"
source "$(dirname "$0")/../support/large_webp.sh"

# The longest, in seconds, that the batch may take to reach the file it is held at, or to
# end once let go: a guard against a hang, many times what a loaded machine takes on one
# core in a sanitizer build.
batch_patience=900
# What the window shows wrong during the batch, told together once the batch has ended.
problems=()

# The client area of a window on the screen: X Y WIDTH HEIGHT.
client_area() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
                           /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }'
}

# shoot X Y WIDTH HEIGHT FILE: a picture of that part of the screen.
shoot() { import -window root -crop "$3x$4+$1+$2" +repage "$5"; }

# The number of pixels of a picture in the cover's colour.
cover_pixels() {
  convert "$1" -fill black +opaque magenta -fill white -opaque magenta -format '%[fx:int(mean*w*h+0.5)]' info:
}

# Covers the window with another one and takes that away; the window must paint again
# what was covered, while the batch runs, by the time it has gone round its event loop.
# The list is left out of the comparison with the window as it was, since its selection
# follows the batch; none of the cover's pixels may stay on it, though.
check_repainted_after_cover() {
  local x y width height left differing
  read -r x y width height < <(client_area "$1")
  settle "$1"
  shoot "$x" "$y" "$width" "$height" "$work/before.png"
  coproc cover { "$cover_window" $((x - 10)) $((y - 30)) $((width + 20)) $((height + 40)); }
  read -r _ <&"${cover[0]}" || fail "the cover did not show"
  shoot "$x" "$y" "$width" "$height" "$work/covered.png"
  exec {cover[1]}>&-
  wait "$cover_PID"
  [ "$(cover_pixels "$work/covered.png")" -eq $((width * height)) ] || fail "the cover did not hide the window"
  settle "$1"
  shoot "$x" "$y" "$width" "$height" "$work/after.png"
  left=$(cover_pixels "$work/after.png")
  if [ "$left" -ne 0 ]; then
    problems+=("once the window had answered the pings after it was uncovered, $left of its pixels still showed the window that covered it")
    return
  fi
  local controls="${width}x$((height - 247))+0+247"  # below the list
  convert "$work/before.png" -crop "$controls" +repage "$work/before-controls.png"
  convert "$work/after.png" -crop "$controls" +repage "$work/after-controls.png"
  differing=$(differing_pixels "$work/before-controls.png" "$work/after-controls.png")
  [ "$differing" = 0 ] ||
    problems+=("after the window was uncovered, $differing pixels of its controls differ from before it was covered")
}

# Replaces a file with a small one at once, so that a batch never finds it missing.
make_small() {
  [ ! "$1" -ef "$work/small.webp" ] || return 0
  ln -f "$work/small.webp" "$work/replacement.webp"
  mv -f "$work/replacement.webp" "$1"
}

# drop_during_batch WINDOW PATH...: a drop the window must take while the batch runs.
drop_during_batch() {
  local window=$1
  shift
  drop_files "$window" "$@"
  [ "$drop_result" = copy ] ||
    problems+=("the drop of $(basename -a "$@" | tr '\n' ' ')during the batch ended with \"${drop_result:-no end}\", not \"copy\"")
}

start_xserver
start_window_manager

mkdir "$work/batch" "$work/dropped"
make_large_webp "$work/large.webp"
for i in $(seq -w 1 16); do ln "$work/large.webp" "$work/batch/large$i.webp"; done
head -c 4096 /dev/urandom >"$work/batch/large17.webp"
listed=("$work"/batch/*.webp)
convert -size 64x48 gradient:orange-navy -depth 8 "$work/small.png"
cwebp -quiet -lossless "$work/small.png" -o "$work/small.webp"
for name in first second third; do cp "$work/small.webp" "$work/dropped/$name.webp"; done

hold_open_of "${listed[8]}"
start_program "$(dirname "$program")"
window=$(wait_for_window "QEV \.WEBP CONVERTER: WEBP Library loaded OK")
drop_files "$window" "${listed[@]}"
[ "$drop_result" = copy ] || fail "the window did not take ${#listed[@]} files dropped on it: \"$drop_result\""

echo "During a batch to PNG held at its 9th of ${#listed[@]} files: pings, a cover, CLEAR and two drops"
click_on "$window" PNG
click_on "$window" CONVERT
"$ping_window" "$window" >"$work/ping.log" &
ping_pid=$!
helper_pids+=("$ping_pid")
xdotool mousemove --sync 0 0  # off the window, whose controls show where the pointer hovers
wait_until_open_held "$batch_patience"
check_repainted_after_cover "$window"
click_on "$window" CLEAR
xdotool mousemove --sync 0 0
drop_during_batch "$window" "$work/dropped/first.webp" "$work/dropped/second.webp"
drop_during_batch "$window" "$work/dropped/third.webp"
settle "$window"  # the window has taken the click and the drops before the batch goes on
release_open
# The report of the file passed over: the batch is over.
wait_for_window "Qev-webp-converter" "$batch_patience" >/dev/null
kill -TERM "$ping_pid"
wait "$ping_pid" || problems+=("the window left a ping unanswered")
cat "$work/ping.log"
converted=$(ls "$work/batch" | grep -c '\.webp\.png$' || true)
[ "$converted" -eq $((${#listed[@]} - 1)) ] && [ ! -e "${listed[-1]}.png" ] ||
  fail "the batch converted $converted of its ${#listed[@]} files, the last undecodable"
if ((${#problems[@]})); then
  printf 'FAIL: %s\n' "${problems[@]}" >&2
  fail "the window was not alive during the batch"
fi
expect_box report

echo "After the batch the list holds its files, then the dropped ones in the order dropped"
# Small now, the listed files make a quick batch; it ends at the second file dropped.
for path in "${listed[@]}"; do make_small "$path"; done
rm "$work/dropped/second.webp"
click_on "$window" BMP
click_on "$window" CONVERT
timeout "$patience" xdotool search --sync --onlyvisible --name "^Qev-webp-converter\$" >/dev/null 2>&1 ||
  fail "no \"Cannot open file\" for the second file dropped, removed; the batch converted" \
       "$(ls "$work/batch" | grep -c '\.webp\.bmp$') of the ${#listed[@]} files listed before"
expect_box box
expect_box report  # where the batch stopped, and the file after it not tried
converted=$(ls "$work/batch" | grep -c '\.webp\.bmp$' || true)
[ "$converted" -eq ${#listed[@]} ] ||
  fail "CLEAR during the batch changed the list: the next batch converted $converted of its ${#listed[@]} files"
[ "$(ls "$work/dropped" | tr '\n' ' ')" = "first.webp first.webp.bmp third.webp " ] ||
  fail "the files dropped were not listed after the others in the order dropped: the next batch, which" \
       "ends at second.webp, removed, left $(ls "$work/dropped" | tr '\n' ' ')in their folder"
close_program "$window"
echo "PASS"
