# Sourced by the shell tests that drive the real program in an X server of their own
# (Xvfb) with xdotool, as a user drives it. Before sourcing, the test sets `work` to its
# temporary folder and `failure_screenshot` to where a failure leaves a picture of the
# screen; it starts the program with its output in "$work/program.log" and its process
# id in `program_pid`, and adds the other processes it starts to `helper_pids`. Whatever
# happens, the program, the helpers, the server and `work` go at exit.

xvfb_pid=""
program_pid=""
helper_pids=()
# The longest, in seconds, that a wait for a state the test needs may take before the
# test gives up: a guard against a hang only, far longer than any machine takes however
# loaded it is. Every wait ends as soon as the state is there.
patience=120

stop_program_and_server() {
  [ -z "$program_pid" ] || kill "$program_pid" 2>/dev/null || true
  for pid in "${helper_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  # A service that a session bus of the test's started for the program (Debian 13's
  # document portal) mounts its file system in the runtime folder: that goes first, and
  # the removal never leaves work's own file system.
  # The services that the bus started end once it has gone, removing their own sockets
  # there as they do: the removal is tried again while one still does.
  local mounted _
  for _ in $(seq $((patience * 10))); do
    for mounted in $(awk -v work="$work/" 'index($5, work) == 1 { print $5 }' /proc/self/mountinfo | sort -r); do
      fusermount3 -u -z "$mounted" 2>/dev/null || umount -l "$mounted" 2>/dev/null || true
    done
    rm -rf --one-file-system "$work" 2>/dev/null && return
    sleep 0.1
  done
  rm -rf --one-file-system "$work"
}
trap stop_program_and_server EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -z "${DISPLAY:-}" ] || import -window root "$failure_screenshot" 2>/dev/null || true
  [ ! -s "$work/program.log" ] || sed 's/^/program: /' "$work/program.log" >&2
  exit 1
}

# start_xserver [WIDTHxHEIGHT]: a server that picks a free display number itself. It does
# not reset when its last client leaves: a client that connects while it resets (the window
# manager, slow to start beside the checks that wait for it) is refused.
start_xserver() {
  Xvfb -displayfd 3 -screen 0 "${1:-1024x768}x24" -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq $((patience * 10))); do
    [ ! -s "$work/display" ] || break
    sleep 0.1
  done
  [ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n 1 "$work/display")"
  export QT_QPA_PLATFORM=xcb
  unset QT_QPA_PLATFORMTHEME XDG_CURRENT_DESKTOP DESKTOP_SESSION
}

# Starts openbox with its packaged settings, whatever the user's own, and waits until it
# manages the screen.
start_window_manager() {
  openbox --sm-disable --config-file /etc/xdg/openbox/rc.xml >"$work/openbox.log" 2>&1 &
  helper_pids+=($!)
  for _ in $(seq $((patience * 10))); do
    ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" || return 0
    sleep 0.1
  done
  fail "openbox did not start: $(cat "$work/openbox.log")"
}

# wait_for_window PATTERN [SECONDS]: waits for a shown window whose whole name matches the
# pattern, for as long as given or the test's patience; prints its id.
wait_for_window() {
  local id
  id=$(timeout "${2:-$patience}" xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) ||
    fail "no window named \"$1\"; shown: $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null)"
  echo "$id"
}

wait_until_gone() {
  for _ in $(seq $((patience * 10))); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  fail "the window \"$1\" stays open"
}

# wait_for_focus WINDOW: waits until the window has the keyboard's focus, where the keys
# typed next go.
wait_for_focus() {
  for _ in $(seq $((patience * 10))); do
    [ "$(xdotool getwindowfocus 2>/dev/null)" != "$1" ] || return 0
    sleep 0.1
  done
  fail "the window \"$(xdotool getwindowname "$1" 2>/dev/null)\" never had the keyboard's focus"
}

# Waits for the program to end after its window was closed, and expects it to end cleanly.
expect_program_ends() {
  timeout "$patience" tail --pid="$program_pid" -f /dev/null || fail "the program goes on after its window was closed"
  local status=0
  wait "$program_pid" || status=$?
  program_pid=""
  [ "$status" -eq 0 ] || fail "the program ended with status $status"
}
