#!/usr/bin/env bash
# The unpacked package's launcher, reached through a link and started from an unrelated
# folder, in an X server of its own: the program must run from its own folder and so load
# the decoder. With a few files added, the window is photographed: the picture that the
# AppStream metadata and the README show.
# Usage: launcher_test.sh ROOT CLOSE-WINDOW PING-WINDOW SCREENSHOT
# On failure, a screenshot is left as launcher-failure.png in the working folder.
set -euo pipefail
root=$1
close_window=$2
ping_window=$3
screenshot=$4
work=$(mktemp -d)
failure_screenshot="$PWD/launcher-failure.png"
source "$(dirname "$0")/../support/xserver.sh"
start_xserver

mkdir "$work/bin" "$work/elsewhere" "$work/Pictures"
ln -s "$root/usr/bin/qev-webp-converter" "$work/bin/qev-webp-converter"
names=()
for picture in "beach at dawn:orange-navy" "city lights:yellow-black" "garden:lime-darkgreen"; do
  convert -size 64x48 "gradient:${picture#*:}" "$work/source.png"
  cwebp -quiet "$work/source.png" -o "$work/Pictures/${picture%%:*}.webp"
  names+=("\"$work/Pictures/${picture%%:*}.webp\"")
done

(cd "$work/elsewhere" && exec "$work/bin/qev-webp-converter") >"$work/program.log" 2>&1 &
program_pid=$!
window=$(wait_for_window "QEV \.WEBP CONVERTER: WEBP Library loaded OK")
folder=$(readlink -f "$root/usr/lib/qev-webp-converter")
# The program's file is mapped in the process the launcher became. (Its executable, as the
# kernel names it, is an emulator's where another architecture's build runs under qemu-user.)
awk -v program="$folder/qev-webp-converter" '$6 == program { found = 1 } END { exit !found }' \
    "/proc/$program_pid/maps" || fail "the launcher runs $(readlink "/proc/$program_pid/exe")"
[ "$(readlink "/proc/$program_pid/cwd")" = "$folder" ] ||
  fail "the program runs in $(readlink "/proc/$program_pid/cwd")"

# ADD FILEs, and every file named at once in the dialog, as a user lists them there.
xdotool mousemove --sync --window "$window" 41 264 click 1
dialog=$(wait_for_window "Open")
wait_for_focus "$dialog"
xdotool type --delay 15 "${names[*]}"
xdotool key Return
wait_until_gone "Open"
# Once the window has listed the files and painted them.
"$ping_window" --settled "$window" >/dev/null || fail "the window did not answer a ping in $patience s"
import -window "$window" -define png:exclude-chunks=date,time "$screenshot"
[ "$(identify -format '%wx%h' "$screenshot")" = 628x310 ] || fail "the screenshot is not of the window"

"$close_window" "$window"
expect_program_ends
echo "PASS"
