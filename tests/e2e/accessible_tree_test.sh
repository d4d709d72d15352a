#!/usr/bin/env bash
# The real program read by a screen reader: in an X server and a D-Bus session of its own,
# with the accessibility bus (AT-SPI) that a desktop starts, the window is told over that
# bus as a frame named by its caption holding the controls by their roles, names and hints,
# the format buttons labelled by "Target Format:" and the link a link; a format toggled and
# the link pressed from there do as in the window, the link handing its page to the
# desktop's opener.
# Usage: accessible_tree_test.sh PROGRAM CLOSE-WINDOW SITE-ADDRESS DONATION-PAGE-ADDRESS
# On failure, a screenshot is left as accessible-tree-failure.png in the working folder.
set -euo pipefail

program=$1
close_window=$2
site_address=$3
donation_page=$4
work=$(mktemp -d)
failure_screenshot="$PWD/accessible-tree-failure.png"
source "$(dirname "$0")/../support/xserver.sh"
source "$(dirname "$0")/../support/window_driving.sh"
source "$(dirname "$0")/../support/session_bus.sh"
source "$(dirname "$0")/../support/emulation.sh"

start_xserver
start_session_bus
start_accessibility_bus

# Without a desktop, Qt hands a web address to the first xdg-open on the PATH: this one
# notes it instead of starting a browser.
mkdir "$work/bin"
cat >"$work/bin/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >>"$work/opened"
EOF
chmod +x "$work/bin/xdg-open"
touch "$work/opened"

program_env=(QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 "PATH=$work/bin:$PATH")
start_program "$(dirname "$program")"
caption="QEV .WEBP CONVERTER: WEBP Library loaded OK"
window=$(wait_for_window "${caption//./\\.}")

host=${site_address#*://}
host=${host%%[/:]*}
# python3-pyatspi is Debian's: for the system's own Python, whatever else is on the PATH.
/usr/bin/python3 "$(dirname "$0")/accessible_tree.py" "$patience" "$caption" "VISIT US:  HTTPS://${host^^}" ||
  fail "the window is not told as a screen reader needs it"
if ! under_emulation "$program_pid" "$program"; then
  wait_for_line "$work/opened" "${donation_page//./\\.}" ||
    fail "pressing the link handed $(cat "$work/opened") to the desktop, not $donation_page"
  [ "$(wc -l <"$work/opened")" -eq 1 ] || fail "the link opened: $(cat "$work/opened")"
else
  # Another architecture's build under qemu-user, where Qt cannot start a program: the
  # program reports the launch it tried, which names the opener and the address.
  opener="$work/bin/xdg-open $donation_page"
  wait_for_line "$work/program.log" ".*Launch failed \(${opener//./\\.}\)" ||
    fail "pressing the link under emulation tried no launch of $opener: $(cat "$work/program.log")"
fi
close_program "$window"
echo "PASS"
