#!/usr/bin/env bash
# The unpacked package's launcher, reached through a link and started from an unrelated
# folder, in an X server of its own: the program must run from its own folder and so load
# the decoder. With a few files added, the window is photographed: the picture that the
# AppStream metadata and the README show.
# Usage: launcher_test.sh ROOT CLOSE-WINDOW SCREENSHOT
set -euo pipefail
root=$1
close_window=$2
screenshot=$3
work=$(mktemp -d)
xvfb_pid=""
launcher_pid=""

cleanup() {
  [ -z "$launcher_pid" ] || kill "$launcher_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ ! -s "$work/program.log" ] || sed 's/^/program: /' "$work/program.log" >&2
  exit 1
}

# Waits up to 20 seconds for a shown window whose whole name matches the pattern; prints its id.
wait_for_window() {
  timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 ||
    fail "no window named \"$1\"; shown: $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null)"
}

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ ! -s "$work/display" ] || break
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n 1 "$work/display")"
export QT_QPA_PLATFORM=xcb
unset QT_QPA_PLATFORMTHEME XDG_CURRENT_DESKTOP DESKTOP_SESSION

mkdir "$work/bin" "$work/elsewhere" "$work/Pictures"
ln -s "$root/usr/bin/qev-webp-converter" "$work/bin/qev-webp-converter"
names=()
for picture in "beach at dawn:orange-navy" "city lights:yellow-black" "garden:lime-darkgreen"; do
  convert -size 64x48 "gradient:${picture#*:}" "$work/source.png"
  cwebp -quiet "$work/source.png" -o "$work/Pictures/${picture%%:*}.webp"
  names+=("\"$work/Pictures/${picture%%:*}.webp\"")
done

(cd "$work/elsewhere" && exec "$work/bin/qev-webp-converter") >"$work/program.log" 2>&1 &
launcher_pid=$!
window=$(wait_for_window "QEV \.WEBP CONVERTER: WEBP Library loaded OK")
folder=$(readlink -f "$root/usr/lib/qev-webp-converter")
[ "$(readlink "/proc/$launcher_pid/exe")" = "$folder/qev-webp-converter" ] ||
  fail "the launcher runs $(readlink "/proc/$launcher_pid/exe")"
[ "$(readlink "/proc/$launcher_pid/cwd")" = "$folder" ] ||
  fail "the program runs in $(readlink "/proc/$launcher_pid/cwd")"

# ADD FILEs, and every file named at once in the dialog, as a user lists them there.
xdotool mousemove --window "$window" 41 264 click 1
wait_for_window "Open" >/dev/null
sleep 0.3
xdotool type --delay 15 "${names[*]}"
xdotool key Return
for _ in $(seq 100); do
  xdotool search --onlyvisible --name "^Open\$" >/dev/null 2>&1 || break
  sleep 0.1
done
sleep 0.5
import -window "$window" -define png:exclude-chunks=date,time "$screenshot"
[ "$(identify -format '%wx%h' "$screenshot")" = 628x310 ] || fail "the screenshot is not of the window"

"$close_window" "$window"
status=0
timeout 10 tail --pid="$launcher_pid" -f /dev/null || fail "the program goes on after its window was closed"
wait "$launcher_pid" || status=$?
launcher_pid=""
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "PASS"
