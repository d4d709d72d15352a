#!/usr/bin/env bash
# The add dialog, once closed, tells a screen reader nothing of the folder it last showed:
# the real program, read over the AT-SPI bus in an X server and a D-Bus session of its own,
# adds a file twice through the dialog, the second time from the folder the dialog opens
# in; then 50 files are written into that folder while the test listens on the bus.
# Usage: quiet_dialog_test.sh PROGRAM CLOSE-WINDOW
# On failure, a screenshot is left as quiet-dialog-failure.png in the working folder.
set -euo pipefail

program=$1
close_window=$2
work=$(mktemp -d)
failure_screenshot="$PWD/quiet-dialog-failure.png"
source "$(dirname "$0")/../support/xserver.sh"
source "$(dirname "$0")/../support/window_driving.sh"
source "$(dirname "$0")/../support/session_bus.sh"

start_xserver
start_window_manager
start_session_bus
start_accessibility_bus

mkdir "$work/pictures"
convert -size 40x30 gradient:orange-navy -depth 8 "$work/source.png"
cwebp -quiet -lossless "$work/source.png" -o "$work/pictures/a.webp"
cp "$work/pictures/a.webp" "$work/pictures/b.webp"

program_env=(QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1)
start_program "$(dirname "$program")"
window=$(wait_for_window "QEV \.WEBP CONVERTER: WEBP Library loaded OK")
add_files "$window" "$work/pictures/a.webp"
# Now it opens in the pictures' folder, and reads it.
add_files "$window" "$work/pictures/b.webp"
wait_for_focus "$window"
# python3-pyatspi is Debian's: for the system's own Python, whatever else is on the PATH.
/usr/bin/python3 "$(dirname "$0")/quiet_dialog.py" "$patience" "$work/pictures" 50 ||
  fail "the closed dialog told of the files written into its folder"
close_program "$window"
echo "PASS"
