# Sourced after xserver.sh by the shell tests that drive the program's window as a user
# does: starting and closing it, clicking, choosing files in the add dialog, dropping
# files from a file manager, answering its message boxes. The test sets `program` to the
# program, and where it uses them `close_window` to the close-window tool, `drag_source`
# to the drag-files tool, `ping_window` to the ping-window tool and `pointer_cursor` to
# the pointer-cursor tool. Each step waits for the state the next needs (a window shown,
# the keyboard's focus on it, a drag taken, a batch ended), never for a time.

# start_program FOLDER: starts the program from that folder, with the settings in
# `program_env` (NAME=VALUE each) added to its environment alone.
program_env=()
start_program() {
  (cd "$1" && exec env "${program_env[@]}" "$program") >"$work/program.log" 2>&1 &
  program_pid=$!
}

# Closes the window and expects the program to end cleanly.
close_program() {
  "$close_window" "$1"
  expect_program_ends
}

# Clicks at a point of a window's client area, once the pointer is there.
click() {
  xdotool mousemove --sync --window "$1" "$2" "$3"
  xdotool click 1
}

# The window's controls, by their captions, as points of its client area, where its
# fixed layout puts them; "list" is the list below the files a test adds.
declare -gA control_at=(
  ["ADD FILEs"]="41 264" [CLEAR]="208 264" [CONVERT]="289 264" [PNG]="442 264" [BMP]="567 264"
  [list]="300 200"
)

# click_on WINDOW CONTROL: clicks the control of the program's window.
click_on() {
  [ -n "${control_at[$2]-}" ] || fail "the window has no control named $2"
  click "$1" ${control_at[$2]}  # unquoted: the point's two numbers
}

# add_files WINDOW PATH...: chooses files in the add dialog by typing their full paths,
# each in quotes, as a user lists names in it (unquoted, the name box's completion pops
# up and takes the next click).
add_files() {
  local window=$1 names="" dialog
  shift
  for path in "$@"; do names+="\"$path\" "; done
  click_on "$window" "ADD FILEs"
  dialog=$(wait_for_window "Open")
  wait_for_focus "$dialog"
  xdotool type --delay 10 "$names"
  xdotool key Return
  wait_until_gone "Open"
}

# wait_for_line FILE PATTERN: waits until a whole line of the file matches the pattern
# (an extended regular expression); false when none does within the test's patience.
wait_for_line() {
  for _ in $(seq $((patience * 10))); do
    ! grep -qxE "$2" "$1" || return 0
    sleep 0.1
  done
  return 1
}

# drop_files WINDOW PATH...: drags the files from a file manager's window at the top left
# of the screen onto the list, with the mouse, and sets `drop_result` to how the drag
# ended: "copy" when the window took them, "ignore" when it refused them, empty when the
# drag did not end. The button is let go once the window has said it takes the files,
# or, when it never says so, after the test's patience. The file manager stays open
# until the test ends, as the window may ask it for the files later.
drop_files() {
  local window=$1 file_manager log
  shift
  log=$(mktemp -p "$work" drag.XXXX)
  "$drag_source" -geometry 120x80+0+0 "$@" >"$log" 2>/dev/null &
  helper_pids+=($!)
  file_manager=$(timeout "$patience" xdotool search --sync --onlyvisible --pid "${helper_pids[-1]}" 2>/dev/null |
                 head -n 1) || fail "the file manager's window did not show"
  xdotool mousemove --sync --window "$file_manager" 60 40
  xdotool mousedown 1
  wait_for_line "$log" dragging || fail "no drag began in the file manager's window"
  xdotool mousemove --sync --window "$window" 280 100
  xdotool mousemove --sync --window "$window" 300 120
  wait_for_line "$log" accepted || true
  xdotool mouseup 1
  wait_for_line "$log" "copy|ignore" || true
  drop_result=$(grep -m 1 -xE "copy|ignore" "$log" || true)
}

# Waits for a message box, expects it as wide as given ("report": the list of files not
# converted; "box": a plain message box) and closes it with Return.
expect_box() {
  local box width
  box=$(wait_for_window "Qev-webp-converter")
  wait_for_focus "$box"
  width=$(xdotool getwindowgeometry "$box" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
  if [ "$1" = report ]; then
    [ "$width" -eq 720 ] || fail "a box $width pixels wide came where the report was due"
  else
    [ "$width" -lt 720 ] || fail "the report came where a message box was due"
  fi
  xdotool key Return  # OK
  # The report that may follow has the same name: wait for this very window to go.
  for _ in $(seq $((patience * 10))); do
    xdotool search --onlyvisible --name "^Qev-webp-converter\$" 2>/dev/null | grep -qx "$box" || return 0
    sleep 0.1
  done
  fail "the $1 stays open"
}

# Waits until the window has taken in all that came to it and painted what that asked for.
settle() { "$ping_window" --settled "$1" >/dev/null || fail "the window did not answer a ping in $patience s"; }

# The pointer on CONVERT, which shows the plain pointer unless the window is busy. Not
# with --sync, which waits for a move and so hangs where the pointer is already; the
# server has moved it by the time xdotool ends.
pointer_on_convert() { xdotool mousemove --window "$1" ${control_at[CONVERT]}; }

# Notes the cursor that the window shows when it is idle, for wait_for_batch_end: once,
# before the first batch.
note_idle_cursor() {
  pointer_on_convert "$1"
  settle "$1"
  idle_cursor=$("$pointer_cursor")
}

# wait_for_batch_end WINDOW [SECONDS]: waits until a batch started by a click just made
# has ended, as the window shows it: the busy cursor it shows meanwhile is gone. The
# window takes clicks again only then; an output file appears while the batch still
# runs. Waits as long as given or the test's patience.
wait_for_batch_end() {
  pointer_on_convert "$1"
  settle "$1"  # the click was taken: the batch has begun, or already ended
  for _ in $(seq $((${2:-$patience} * 10))); do
    [ "$("$pointer_cursor")" != "$idle_cursor" ] || return 0
    sleep 0.1
  done
  fail "the window still shows a busy cursor"
}

# differing_pixels PICTURE PICTURE: how many pixels differ between the two. ImageMagick 7
# follows the count with its share of the picture in parentheses ("0 (0)"), 6 prints the
# count alone.
differing_pixels() {
  local measured
  measured=$(compare -metric AE "$1" "$2" null: 2>&1 || true)
  echo "${measured%% *}"
}
