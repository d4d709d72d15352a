# Sourced after window_driving.sh by the tests that need a batch running while they act,
# however fast the machine converts. The test sets `hold_open_library` to the hold-open
# library; hold_open_of PATH has the program started next hold its batch at that file,
# whose reading waits until release_open; wait_until_open_held waits for the batch to
# get there.

hold_open_of() {
  held_path=$1
  program_env=(LD_PRELOAD="${LD_PRELOAD:+$LD_PRELOAD:}$hold_open_library"
               HOLD_OPEN_PATH="$1" HOLD_OPEN_REACHED="$work/open-reached" HOLD_OPEN_RELEASE="$work/open-released"
               # A sanitizer build's runtime refuses to start after a library loaded before it.
               ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
}

# wait_until_open_held [SECONDS]: waits until the batch is held at the file, for as long
# as given or the test's patience.
wait_until_open_held() {
  for _ in $(seq $((${1:-$patience} * 10))); do
    [ ! -e "$work/open-reached" ] || return 0
    sleep 0.1
  done
  fail "the batch did not reach $held_path in ${1:-$patience} s"
}

release_open() { touch "$work/open-released"; }
