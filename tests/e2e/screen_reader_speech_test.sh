#!/usr/bin/env bash
# The window as a blind user meets it, with the real screen reader: Orca, its speech
# written to its debug file alone, beside the program in an X server under a window
# manager, with a D-Bus session and the accessibility bus of their own, the window driven
# by keys alone. Each step waits until Orca has said what the step must make it say:
#   the focus cycle, each control said by its name and role at its stop;
#   files added by their names typed in ADD FILEs' dialog, Orca leaving the focus on ADD
#   FILEs;
#   three batches in a row started with Space on CONVERT, after each of which Tab moves on
#   and Orca says CLEAR;
#   the report of a batch that passed files over, read line by line with the arrow keys
#   and closed with Return;
#   the add dialog, hidden between uses, quiet while files come into the folder it showed;
#   a file added by its name typed plainly, the keyboard then reaching CONVERT.
# What Orca said at each step is left in TRANSCRIPT.
# Usage: screen_reader_speech_test.sh PROGRAM CLOSE-WINDOW PING-WINDOW POINTER-CURSOR TRANSCRIPT
# On failure, a screenshot is left as screen-reader-speech-failure.png in the working folder.
set -euo pipefail

program=$1
close_window=$2
ping_window=$3
pointer_cursor=$4
transcript=$5
work=$(mktemp -d)
failure_screenshot="$PWD/screen-reader-speech-failure.png"
source "$(dirname "$0")/../support/xserver.sh"
source "$(dirname "$0")/../support/window_driving.sh"
source "$(dirname "$0")/../support/session_bus.sh"
source "$(dirname "$0")/screen_reader.sh"

start_xserver
start_session_bus
start_accessibility_bus
start_window_manager
mkdir "$work/files"
convert -size 64x48 gradient:red-blue "$work/source.png"
for name in one two three; do cwebp -quiet "$work/source.png" -o "$work/files/$name.webp"; done
printf 'not a WebP file' >"$work/files/fake.webp"
printf 'RIFF' >"$work/files/cut.webp"
: >"$transcript"

program_env=(QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1)
start_program "$(dirname "$program")"
caption="QEV .WEBP CONVERTER: WEBP Library loaded OK"
window=$(wait_for_window "${caption//./\\.}")
wait_for_focus "$window"
start_screen_reader
step "Orca started"
# Orca says the active window, then the control with the focus: the list, the first stop.
wait_to_hear "QEV ?\.WEBP CONVERTER: WEBP Library loaded OK.* You Can Drop Files From Windows Explorer Here" ||
  not_heard "Orca did not say the active window and the list, where the focus is"

# The table's stops, each said by its name and role (Orca 43 says "push button", later
# ones "button").
button="(push )?button"
stops=("ADD FILEs $button" "CONVERT $button" "CLEAR $button" "REMOVE FILE $button"
       "JPG.* radio button|radio button.* JPG" "\? HELP $button" "VISIT US: +HTTPS://.*link"
       "You Can Drop Files From Windows Explorer Here")
for stop in "${stops[@]}"; do press Tab "$stop"; done

# Files added by their names typed in ADD FILEs' dialog, each in quotes, as a user lists
# several: the focus stays on the button, and Orca says no other (on Debian 12's Qt it
# said the list's new item).
press Tab "ADD FILEs $button"
press space "Open"
wait_for_window "Open" >/dev/null
step "two names typed into the dialog, and Return"
xdotool type --delay 20 "\"$work/files/one.webp\" \"$work/files/two.webp\""
xdotool key Return
wait_until_gone "Open"
wait_to_hear "ADD FILEs $button" || not_heard "back from the dialog, Orca did not say ADD FILEs"
settle "$window"
! heard_since_step "List with|two\.webp" || not_heard "Orca said the list while the focus stays on ADD FILEs"
press Tab "CONVERT $button"

# Three batches by keyboard: after each, the keys are taken again.
# The busy cursor read with the pointer on the label beside CONVERT, which has no hint to
# pop up and be said.
pointer_on_convert() { xdotool mousemove --window "$1" 380 264; }
note_idle_cursor "$window"
for batch in 1 2 3; do
  rm -f "$work/files/two.webp.jpg"
  step "batch $batch: Space on CONVERT"
  xdotool key space
  wait_for_file "$work/files/two.webp.jpg"
  wait_for_batch_end "$window"
  press Tab "CLEAR $button"
  press shift+Tab "CONVERT $button"
done

# The report of a batch that passed a file over, read line by line, closed with Return.
press shift+Tab "ADD FILEs $button"
press space "Open"
wait_for_window "Open" >/dev/null
step "two files that are no WebP files added"
xdotool type --delay 20 "\"$work/files/fake.webp\" \"$work/files/cut.webp\""
xdotool key Return
wait_until_gone "Open"
wait_to_hear "ADD FILEs $button" || not_heard "back from the dialog, Orca did not say ADD FILEs"
press Tab "CONVERT $button"
step "Space on CONVERT, the report"
xdotool key space
report=$(wait_for_window "Qev-webp-converter")
wait_for_focus "$report"
wait_to_hear "OK $button" || not_heard "Orca did not say the report's OK button"
# Shift+Tab from OK reaches the files, named by the summary; the arrows move by line.
press shift+Tab "2 of 4 files were not converted \(2 were\):"
press Down "cut\.webp: "
press Up "fake\.webp: "
step "Return in the report"
xdotool key Return
wait_until_gone "Qev-webp-converter"
wait_to_hear "CONVERT $button" || not_heard "Orca did not say CONVERT once the report closed"

# The add dialog, hidden since its last use, stays quiet while the folder it showed
# changes: its events would flood the screen reader.
step "50 files written into the folder the dialog showed"
events_before=$(dialog_events)
log_before=$(wc -l <"$orca_log")
for i in $(seq 50); do cp "$work/files/one.webp" "$work/files/copy-$i.webp"; done
settle "$window"
press Tab "CLEAR $button"
press shift+Tab "CONVERT $button"
events_after=$(dialog_events)
[ "$events_after" -eq "$events_before" ] ||
  not_heard "the hidden dialog sent Orca $((events_after - events_before)) events as files came into its folder"
! tail -n +$((log_before + 1)) "$orca_log" | grep -q "DELUGE" || not_heard "Orca was flooded with events"

# A file added by its name typed plainly, as a user types one name: the name box's
# completion pops up as it is typed, and must not keep the keyboard once the dialog is
# done (on Debian 12's Qt it did): Tab then reaches CONVERT.
press shift+Tab "ADD FILEs $button"
press space "Open"
wait_for_window "Open" >/dev/null
step "a name typed plainly into the dialog, and Return"
xdotool type --delay 20 "$work/files/three.webp"
xdotool key Return
wait_until_gone "Open"
wait_to_hear "ADD FILEs $button" || not_heard "back from the dialog, Orca did not say ADD FILEs"
press Tab "CONVERT $button"

step "the window closed"
close_program "$window"
step ""
echo "PASS"
