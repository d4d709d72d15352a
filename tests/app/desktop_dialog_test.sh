#!/usr/bin/env bash
# The add dialog under the platform themes of GNOME and KDE sessions, which put the
# desktop's own file dialog in place of Qt's wherever they have one: the dialog tests,
# Qt's own dialog each time, in an X server of their own.
# Usage: desktop_dialog_test.sh APP_TESTS
# On failure, a screenshot is left as desktop-dialog-failure.png in the working folder.
set -euo pipefail
app_tests=$1
work=$(mktemp -d)
failure_screenshot="$PWD/desktop-dialog-failure.png"
source "$(dirname "$0")/../support/xserver.sh"

start_xserver
failed=0
for session in gtk3:GNOME xdgdesktopportal:GNOME xdgdesktopportal:KDE kde:KDE; do
  theme=${session%:*} desktop=${session#*:}
  echo "QT_QPA_PLATFORMTHEME=$theme XDG_CURRENT_DESKTOP=$desktop"
  # The timeout guards against a hang alone: under emulation one run takes minutes.
  QT_QPA_PLATFORMTHEME=$theme XDG_CURRENT_DESKTOP=$desktop \
    timeout 900 "$app_tests" --gtest_filter='Handlers.Add*:Handlers.TheAddDialog*' || failed=1
done
[ "$failed" -eq 0 ] || fail "the add dialog failed under a desktop's platform theme"
