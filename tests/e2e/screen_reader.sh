# Sourced after xserver.sh and session_bus.sh by the tests that hear the window through the
# real screen reader, Orca: started once the session's buses and the window are up, with
# its own settings (a HOME of its own) and its speech written to its debug file alone, no
# sound made. The test goes by steps: each presses keys and waits until Orca has said
# what it must; the lines Orca says go to `transcript`, under the step they followed.

orca_log="$work/orca.log"
step_name=""
step_start=0  # the lines Orca had said when the step began

# start_screen_reader: Orca, reading the screen and the accessibility bus of the test.
start_screen_reader() {
  # Orca 43 and 48 write their debug file through a buffer, which keeps what they said
  # for long: written to a terminal, the file is flushed at each line. script gives Orca
  # one and copies all that it writes there into the log at once.
  local orca="orca --debug-file=/dev/tty"
  # Orca 43 speaks through speech-dispatcher unless told not to; later ones lack the
  # option, and with no server to start (SPEECHD_CMD names none) they say into the log alone.
  if orca --help 2>/dev/null | grep -q -- "--disable"; then orca+=" --disable speech"; fi
  mkdir -p "$work/orca-home"
  # Orca 43 will not start beside another Orca of the same user anywhere on the machine
  # (a user's own, another test's): in a process namespace of its own it sees none. Only
  # root makes one that keeps the user's D-Bus credentials.
  local own_processes=()
  [ "$(id -u)" -ne 0 ] || own_processes=(unshare --pid --fork --kill-child --mount-proc --propagation unchanged)
  # The namespace's launcher ignores the test's ending signal while Orca runs: ended for
  # good, it takes the namespace and Orca with it.
  (
    trap 'kill -KILL "$reader" 2>/dev/null' TERM
    HOME="$work/orca-home" XDG_CONFIG_HOME="$work/orca-home/.config" SPEECHD_CMD=/nonexistent \
      "${own_processes[@]}" script --quiet --flush --command "$orca" "$orca_log" >/dev/null 2>&1 </dev/null &
    reader=$!
    wait "$reader"
  ) &
  helper_pids+=($!)
}

# What Orca has said, one utterance a line. Orca 43 writes SPEECH OUTPUT: 'TEXT'{VOICE},
# later ones SPEECH OUTPUT: 'TEXT' {VOICE}, the voice sometimes going on to the next lines.
spoken() {
  [ -e "$orca_log" ] || return 0
  tr -d '\r' <"$orca_log" | sed -n -e "s/^.* - SPEECH OUTPUT: '\(.*\)' \?{.*$/\1/p" -e "t" -e "s/^.* - SPEECH OUTPUT: '\(.*\)'$/\1/p"
}

# step NAME: begins a step; what Orca said since the last began goes to the transcript.
step() {
  local said
  said=$(spoken | tail -n +$((step_start + 1)))
  step_start=$((step_start + $(printf '%s' "$said" | grep -c '^' || true)))
  [ -z "$step_name" ] || { echo "== $step_name"; [ -z "$said" ] || sed 's/^/  /' <<<"$said"; } >>"$transcript"
  step_name=$1
}

# heard_since_step PATTERN: whether what Orca has said since the step began, its lines
# joined by blanks, holds a match of the pattern (an extended regular expression). Orca's
# versions break what they say into lines of their own.
heard_since_step() { spoken | tail -n +$((step_start + 1)) | tr '\n' ' ' | grep -qE "$1"; }

# wait_to_hear PATTERN: waits until Orca has said so; false if it has not within the
# test's patience.
wait_to_hear() {
  for _ in $(seq $((patience * 10))); do
    ! heard_since_step "$1" || return 0
    sleep 0.1
  done
  return 1
}

# not_heard MESSAGE: fails the test, with what Orca said last in the transcript.
not_heard() {
  step ""
  fail "$@"
}

# press KEY PATTERN: a step: presses the key and waits until Orca has said what matches
# the pattern.
press() {
  step "$1"
  xdotool key "$1"
  wait_to_hear "$2" || not_heard "after $1, Orca did not say \"$2\"; it said: $(spoken | tail -n +$((step_start + 1)))"
}

# wait_for_file PATH: waits until the file is there.
wait_for_file() {
  for _ in $(seq $((patience * 10))); do
    [ ! -e "$1" ] || return 0
    sleep 0.1
  done
  fail "$1 never came"
}

# How many events Orca has had from the add dialog's parts: its folder's box (named by the
# folder it shows), its views of the folder and its buttons.
dialog_events() {
  grep -cE "object:.*\[[a-z ]+ \| ($work/files|Files|Name|Size|Type|Date Modified|Open|Cancel)\]" "$orca_log" || true
}
