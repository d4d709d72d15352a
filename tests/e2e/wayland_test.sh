#!/usr/bin/env bash
# The real program under a Wayland compositor (weston, headless), started as a Wayland
# desktop starts it: no QT_QPA_PLATFORM, no X server. It must run on Qt's Wayland platform,
# not through XWayland, and give the compositor its window's title, minimum size and the
# id of its desktop entry, whose icon the desktop shows; its own icon engine draws the icon
# in the title bar. Leaves a screenshot of the desktop with the window in SCREENSHOT.
# Usage: wayland_test.sh PROGRAM SCREENSHOT
set -euo pipefail
program=$1
screenshot=$2
work=$(mktemp -d)
weston_pid=""
program_pid=""
stop() {
  [ -z "$program_pid" ] || kill "$program_pid" 2>/dev/null || true
  [ -z "$weston_pid" ] || kill "$weston_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap stop EXIT
fail() {
  echo "FAIL: $*" >&2
  [ ! -s "$work/program.log" ] || grep -v '^\[' "$work/program.log" | sed 's/^/program: /' >&2
  exit 1
}

# wait_for WHAT CONDITION PID: waits until CONDITION holds, as long as the process PID lives.
wait_for() {
  local what=$1 condition=$2 pid=$3
  until eval "$condition"; do
    kill -0 "$pid" 2>/dev/null || fail "$what: the process ended first"
    sleep 0.1
  done
}

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY QT_QPA_PLATFORM QT_QPA_PLATFORMTHEME XDG_CURRENT_DESKTOP DESKTOP_SESSION
# --debug lets a client take screenshots; pixman draws what a headless output shows.
weston --no-config --backend=headless-backend.so --use-pixman --width=800 --height=500 \
       --idle-time=0 --debug --socket=wayland-test >"$work/weston.log" 2>&1 &
weston_pid=$!
wait_for "the compositor's socket" '[ -S "$XDG_RUNTIME_DIR/wayland-test" ]' "$weston_pid"
export WAYLAND_DISPLAY=wayland-test

# libwayland writes every request the program makes of the compositor, and every event
# it receives, to the log.
(cd "$(dirname "$program")" && WAYLAND_DEBUG=client exec "./$(basename "$program")") >"$work/program.log" 2>&1 &
program_pid=$!
# Shown: a frame the compositor has presented after the window's title was set.
wait_for "the window" "sed -n '/set_title/,\$p' '$work/program.log' | grep -q 'wl_callback[@#][0-9]*\.done'" "$program_pid"

maps=$(awk '{print $6}' "/proc/$program_pid/maps" | sort -u)
grep -q '/platforms/libqwayland' <<<"$maps" || fail "the program does not run on Qt's Wayland platform"
! grep -q '/platforms/libqxcb' <<<"$maps" || fail "the program runs on X11"
grep -q '/iconengines/libqsvgicon' <<<"$maps" || fail "the SVG icon engine that draws the icon is not loaded"

requests=$(grep -E -- '-> xdg_toplevel[@#]' "$work/program.log")
grep -qF 'set_title("QEV .WEBP CONVERTER: WEBP Library loaded OK")' <<<"$requests" || fail "title: $requests"
grep -qF 'set_min_size(628, 310)' <<<"$requests" || fail "minimum size: $requests"
grep -qF 'set_app_id("qev-webp-converter")' <<<"$requests" ||
  fail "the window does not name its desktop entry qev-webp-converter.desktop: $requests"

(cd "$work" && weston-screenshooter) || fail "weston-screenshooter failed"
mv "$work"/wayland-screenshot-*.png "$screenshot"
[ "$(identify -format '%wx%h' "$screenshot")" = 800x500 ] || fail "the screenshot is not of the desktop"
echo "PASS"
