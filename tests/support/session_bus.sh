# Sourced after xserver.sh by the shell tests that give the program a D-Bus session of its
# own, so that nothing of the user's desktop (its portals, its screen reader's bus) takes
# part, and, where a test reads the window as a screen reader does, the accessibility bus
# (AT-SPI) that such a desktop starts. The buses are helpers: they go at exit.

# start_session_bus: a private session bus, for the test and all that it starts.
start_session_bus() {
  # The accessibility bus puts its socket here: apart from the user's own.
  export XDG_RUNTIME_DIR="$work/runtime"
  mkdir -m 700 -p "$XDG_RUNTIME_DIR"
  # A desktop portal that the bus starts, where one is installed (Qt asks it for the
  # desktop's settings), mounts its documents (FUSE) there, which must go before the folder.
  trap 'fusermount3 -u -z "$XDG_RUNTIME_DIR/doc" 2>/dev/null || true; stop_program_and_server' EXIT
  # Made before the daemon starts: its shell opens the file only once it runs.
  : >"$work/session-bus"
  dbus-daemon --session --nofork --nopidfile --print-address=3 3>>"$work/session-bus" 2>"$work/session-bus.log" &
  helper_pids+=($!)
  for _ in $(seq $((patience * 10))); do
    [ "$(wc -l <"$work/session-bus")" -eq 0 ] || break
    sleep 0.1
  done
  [ -s "$work/session-bus" ] || fail "the session bus did not start: $(cat "$work/session-bus.log")"
  export DBUS_SESSION_BUS_ADDRESS
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/session-bus")
  # Else the accessibility libraries would look for the user's own bus there.
  unset AT_SPI_BUS_ADDRESS
}

# start_accessibility_bus: the AT-SPI bus as a desktop session starts it, after
# start_session_bus and once the X server runs (its address goes on the root window too).
start_accessibility_bus() {
  local launcher=""
  # Its folder moved between releases; dpkg knows where this one put it.
  for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher \
                   $(dpkg -L at-spi2-core 2>/dev/null | grep '/at-spi-bus-launcher$'); do
    [ -x "$candidate" ] && launcher=$candidate && break
  done
  [ -n "$launcher" ] || fail "no at-spi-bus-launcher: run scripts/setup --tests"
  "$launcher" --launch-immediately >"$work/accessibility-bus.log" 2>&1 &
  helper_pids+=($!)
  # Until it owns its name, a program asking for the bus would have the session bus start
  # a second launcher.
  for _ in $(seq $((patience * 10))); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q "boolean true" && return 0
    sleep 0.1
  done
  fail "the accessibility bus did not start: $(cat "$work/accessibility-bus.log")"
}
