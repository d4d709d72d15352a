#!/usr/bin/env bash
# The add dialog under the platform themes that desktops set, in an X server of its own
# under a window manager. Where the theme offers the desktop's own dialog (GNOME's GTK
# dialog through Qt's gtk3 theme; a desktop portal's through the xdgdesktopportal theme,
# with xdg-desktop-portal and its GTK backend on a session bus of the test's own; KDE's
# where Qt 6's KDE theme is installed), ADD FILEs shows that dialog, and a file whose path
# is typed there reaches the list, the keyboard then the window's: Tab reaches CONVERT,
# Space converts the file. Where none is offered (the portal's theme without a portal,
# KDE's without its Qt 6 theme), the dialog tests run on Qt's own dialog. Prints which
# dialog each theme gets.
# Usage: desktop_dialog_test.sh APP_TESTS PROGRAM CLOSE-WINDOW PING-WINDOW POINTER-CURSOR
# On failure, a screenshot is left as desktop-dialog-failure.png in the working folder.
set -euo pipefail
app_tests=$1
program=$2
close_window=$3
ping_window=$4
pointer_cursor=$5
work=$(mktemp -d)
failure_screenshot="$PWD/desktop-dialog-failure.png"
source "$(dirname "$0")/../support/xserver.sh"
source "$(dirname "$0")/../support/window_driving.sh"
source "$(dirname "$0")/../support/session_bus.sh"

start_xserver
start_window_manager
mkdir "$work/pictures"
convert -size 40x30 gradient:orange-navy -depth 8 "$work/source.png"

# dialog_tests KIND NAME=VALUE...: the widget tests of the add dialog in that environment,
# KIND ("qt" or "desktop") the dialog expected: with Qt's own, every dialog test.
dialog_tests() {
  local kind=$1 filter='Handlers.TheAddDialogIsTheDesktops*' status=0
  shift
  [ "$kind" = desktop ] || filter='Handlers.Add*:Handlers.TheAddDialog*'
  # The timeout guards against a hang alone: under emulation one run takes minutes.
  env QEV_DESKTOP_DIALOG="$([ "$kind" = desktop ] && echo 1 || echo 0)" "$@" \
    timeout 900 "$app_tests" --gtest_filter="$filter" >"$work/dialog-tests.log" 2>&1 || status=$?
  sed -n 's/^The add dialog: /  the add dialog: /p' "$work/dialog-tests.log"
  if [ "$status" -ne 0 ]; then
    grep -E 'Failure|FAILED|^Expected|^Value|Actual' "$work/dialog-tests.log" >&2
    fail "the dialog tests failed with $*"
  fi
}

# dialog_maker DIALOG: "gtk" for a window GTK made in the program (GTK names its class
# after the program, capitalised), "qt" for one Qt made there, "other" for another
# process's.
dialog_maker() {
  local pid class
  pid=$(xprop -id "$1" _NET_WM_PID | sed -n 's/.* = //p')
  class=$(xprop -id "$1" WM_CLASS | sed -n 's/.*", "\(.*\)"$/\1/p')
  if [ "$pid" != "$program_pid" ]; then echo other
  elif [ "$class" = "Qev-webp-converter" ]; then echo gtk
  else echo qt
  fi
}

# accept_typed_name DIALOG: Return in the dialog until it takes the name typed and goes.
# GTK's dialog takes the first Return after typing for itself while it reads the folder
# for its completion of the name. Each Return is pressed only while the dialog has the
# keyboard, so that none reaches the program's window.
accept_typed_name() {
  for _ in $(seq "$patience"); do
    [ "$(xdotool getwindowfocus 2>/dev/null)" != "$1" ] || xdotool key Return
    for _ in $(seq 10); do
      xdotool search --onlyvisible --name "^Open\$" >/dev/null 2>&1 || return 0
      sleep 0.1
    done
  done
  fail "the dialog \"Open\" stays open"
}

# typed_into_desktop_dialog MAKER NAME=VALUE...: the program in that environment; ADD
# FILEs shows a dialog named "Open" made by MAKER (see dialog_maker); a file's path typed
# there and Enter list it; Tab then reaches CONVERT and Space converts it.
typed_into_desktop_dialog() {
  local maker=$1 input dialog window made_by
  shift
  program_env=("$@")
  input=$(mktemp -p "$work/pictures" XXXX.webp)
  cwebp -quiet -lossless "$work/source.png" -o "$input"
  start_program "$(dirname "$program")"
  window=$(wait_for_window "QEV \.WEBP CONVERTER: WEBP Library loaded OK")
  note_idle_cursor "$window"
  click_on "$window" "ADD FILEs"
  dialog=$(wait_for_window "Open")
  made_by=$(dialog_maker "$dialog")
  [ "$made_by" = "$maker" ] || fail "with $*, the dialog was made by $made_by, not $maker"
  wait_for_focus "$dialog"
  # GTK's dialog takes a path in its location box, which Ctrl+L opens with the keyboard in
  # it; a "/" typed first would open it too, but the keys typed on would come before the box.
  [ "$maker" = qt ] || xdotool key ctrl+l
  xdotool type --delay 20 "$input"
  accept_typed_name "$dialog"
  wait_for_focus "$window"
  settle "$window"
  xdotool key Tab
  settle "$window"
  xdotool key space
  wait_for_batch_end "$window"
  [ -e "$input.jpg" ] || fail "with $*, the file chosen in the desktop's dialog was not converted"
  close_program "$window"
  echo "  a file typed in the desktop's dialog was listed and converted by the keyboard"
}

# Without a session bus, no portal answers. Where the desktop is GNOME, the portal's theme
# then shows GTK's dialog as the gtk3 theme does; where it names no desktop, Qt's own.
no_bus="DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus"
for theme in gtk3 xdgdesktopportal; do
  echo "QT_QPA_PLATFORMTHEME=$theme XDG_CURRENT_DESKTOP=GNOME, no portal: GTK's dialog"
  dialog_tests desktop QT_QPA_PLATFORMTHEME=$theme XDG_CURRENT_DESKTOP=GNOME "$no_bus"
  typed_into_desktop_dialog gtk QT_QPA_PLATFORMTHEME=$theme XDG_CURRENT_DESKTOP=GNOME "$no_bus"
done
echo "QT_QPA_PLATFORMTHEME=xdgdesktopportal, no desktop, no portal: Qt's own dialog"
dialog_tests qt QT_QPA_PLATFORMTHEME=xdgdesktopportal "$no_bus"

if ls /usr/lib/*/qt6/plugins/platformthemes/KDEPlasmaPlatformTheme6.so >/dev/null 2>&1; then
  echo "QT_QPA_PLATFORMTHEME=kde XDG_CURRENT_DESKTOP=KDE: KDE's dialog"
  dialog_tests desktop QT_QPA_PLATFORMTHEME=kde XDG_CURRENT_DESKTOP=KDE "$no_bus"
  typed_into_desktop_dialog qt QT_QPA_PLATFORMTHEME=kde XDG_CURRENT_DESKTOP=KDE "$no_bus"
else
  echo "QT_QPA_PLATFORMTHEME=kde XDG_CURRENT_DESKTOP=KDE, without Qt 6's KDE theme: Qt's own dialog"
  dialog_tests qt QT_QPA_PLATFORMTHEME=kde XDG_CURRENT_DESKTOP=KDE "$no_bus"
fi

# The portal, started by the session bus when first asked, picks its GTK backend for GNOME.
echo "QT_QPA_PLATFORMTHEME=xdgdesktopportal XDG_CURRENT_DESKTOP=GNOME with a portal: the portal's GTK dialog"
export XDG_CURRENT_DESKTOP=GNOME
start_session_bus
timeout "$patience" dbus-send --session --print-reply --reply-timeout=$((patience * 1000)) \
  --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop org.freedesktop.DBus.Properties.Get \
  string:org.freedesktop.portal.FileChooser string:version >"$work/portal.log" 2>&1 ||
  fail "no desktop portal answered: $(cat "$work/portal.log")"
typed_into_desktop_dialog other QT_QPA_PLATFORMTHEME=xdgdesktopportal XDG_CURRENT_DESKTOP=GNOME
echo "PASS"
