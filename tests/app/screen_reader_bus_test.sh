#!/usr/bin/env bash
# The widget tests of what a screen reader is told, where Qt tells it: in an X server and a
# D-Bus session of their own, with the accessibility bus that a desktop starts, so that Qt's
# bridge to a screen reader is on.
# Usage: screen_reader_bus_test.sh APP_TESTS GTEST-FILTER
# On failure, a screenshot is left as screen-reader-bus-failure.png in the working folder.
set -euo pipefail
app_tests=$1
work=$(mktemp -d)
failure_screenshot="$PWD/screen-reader-bus-failure.png"
source "$(dirname "$0")/../support/xserver.sh"
source "$(dirname "$0")/../support/session_bus.sh"

start_xserver
start_session_bus
start_accessibility_bus
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 timeout 900 "$app_tests" --gtest_filter="$2" ||
  fail "a widget test of what a screen reader is told failed"
