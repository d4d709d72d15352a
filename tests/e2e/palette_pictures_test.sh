#!/usr/bin/env bash
# Pictures of the real window under one of the palettes desktops give it, in an X server
# of its own under a window manager, read as WCAG 2.2 asks of what is not text: the focus
# indicator of every control that Tab reaches stands out from what is just outside it (a
# contrast of 3 or more), and so does an unchecked format button's ring; the list's area
# stands apart from the window (1.3 or more), its files' names still legible (4.5); the
# three format captions are drawn at one size.
# Usage: palette_pictures_test.sh PROGRAM CLOSE-WINDOW PING-WINDOW DRAG-FILES PICTURES-FOLDER PALETTE
# PALETTE: light (Qt's default), fusion-dark (Fusion with qt6ct's dark colours), adwaita and
# adwaita-dark (GNOME's, through Qt's gtk3 platform theme), breeze and breeze-dark (KDE's
# platform theme and style). It exits 77, saying why, where this system lacks the
# palette's theme. The pictures are left in PICTURES-FOLDER as PALETTE-focus-CONTROL.png
# (the focus on that control) and PALETTE-filled-list.png; on failure, a screenshot is left
# as palette-pictures-failure.png in the working folder.
set -euo pipefail

program=$1
close_window=$2
ping_window=$3
drag_source=$4
pictures=$5
palette=$6
work=$(mktemp -d)
failure_screenshot="$PWD/palette-pictures-failure.png"
source "$(dirname "$0")/../support/xserver.sh"
source "$(dirname "$0")/../support/window_driving.sh"
source "$(dirname "$0")/../support/session_bus.sh"

colours() { /usr/bin/python3 "$(dirname "$0")/picture_colours.py" "$@"; }
at_least() { awk -v measured="$1" -v least="$2" 'BEGIN { exit !(measured >= least) }'; }
skip() { echo "Skipped: $*"; exit 77; }
# Every measure is made and printed, as the figures of a failing palette are wanted whole;
# the test fails at the end if any fell short.
shortfalls=()
expect_at_least() {
  echo "$palette: $2: $1:1"
  at_least "$1" "$3" || shortfalls+=("$2: $1:1, short of $3:1")
}

plugins=$(/usr/lib/qt6/bin/qtpaths6 --plugin-dir)
needs_plugin() { [ -e "$plugins/$1" ] || skip "no $1 here ($2): $palette cannot be shown"; }

# Nothing of the user's own settings reaches the theme.
config="$work/config"
mkdir -p "$config"
program_env=(XDG_CONFIG_HOME="$config")
case "$palette" in
  light) ;;
  fusion-dark)
    needs_plugin platformthemes/libqt6ct.so qt6ct
    mkdir -p "$config/qt6ct"
    printf '[Appearance]\nstyle=Fusion\ncustom_palette=true\ncolor_scheme_path=%s\n' \
      /usr/share/qt6ct/colors/darker.conf >"$config/qt6ct/qt6ct.conf"
    program_env+=(QT_QPA_PLATFORMTHEME=qt6ct) ;;
  adwaita | adwaita-dark)
    needs_plugin platformthemes/libqgtk3.so qt6-gtk-platformtheme
    gtk_theme=Adwaita
    [ "$palette" = adwaita ] || gtk_theme=Adwaita:dark
    program_env+=(QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=$gtk_theme) ;;
  breeze | breeze-dark)
    needs_plugin platformthemes/KDEPlasmaPlatformTheme6.so "plasma-integration for Qt 6, from Debian 13 on"
    needs_plugin styles/breeze6.so "kde-style-breeze for Qt 6, from Debian 13 on"
    scheme=BreezeLight
    [ "$palette" = breeze ] || scheme=BreezeDark
    # KDE's settings as a Plasma session writes them, without animations: a picture shows
    # where the focus has gone, not half way there.
    { cat "/usr/share/color-schemes/$scheme.colors"
      printf '\n[KDE]\nwidgetStyle=Breeze\nAnimationDurationFactor=0\n'; } >"$config/kdeglobals"
    program_env+=(QT_QPA_PLATFORMTHEME=kde XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=6) ;;
  *) fail "no palette named $palette" ;;
esac

start_xserver
start_window_manager
start_session_bus
mkdir -p "$pictures"
rm -f "$pictures/$palette"-focus-*.png "$pictures/$palette-filled-list.png"
convert -size 64x48 gradient:orange-navy -depth 8 "$work/source.png"
cwebp -quiet -lossless "$work/source.png" -o "$work/cat.webp"

# The window's controls that may take the focus, at their places in the window's table:
# NAME X Y WIDTH HEIGHT. The link's width is its text's, here at most.
controls=(
  "ListBox1 1 3 625 244" "btnAdd 4 252 75 25" "Button2 85 252 80 25" "btnClear 171 252 75 25"
  "Button1 252 252 75 25" "rbPNG 434 256 49 17" "rbJPG 498 256 49 17" "rbBMP 559 256 49 17"
  "btnHelp 545 279 75 25" "lbDllOk 8 282 290 20"
)
# Where the window shows nothing but its background.
window_area=(300 282 230 26)

photograph() {
  settle "$window"
  import -window "$window" "$pictures/$palette-$1.png"
}
picture() { echo "$pictures/$palette-$1.png"; }

# The control whose place holds the middle of what changed below the list between two
# pictures, or nothing where nothing did.
control_changed() {
  local x y
  read -r x y < <(colours changed "$1" "$2" 0 250 628 60) || return 0
  for control in "${controls[@]:1}"; do
    read -r name cx cy cw ch <<<"$control"
    if ((x >= cx - 3 && x < cx + cw + 3 && y >= cy - 3 && y < cy + ch + 3)); then echo "$name"; return; fi
  done
}

place_of() { for control in "${controls[@]}"; do [ "${control%% *}" != "$1" ] || echo "${control#* }"; done; }

# expect_visible_focus NAME FOCUSED OTHER: the indicator of the control, as the two
# pictures differ around it, stands out from what is around it.
expect_visible_focus() {
  local shown beside ratio
  read -r shown beside ratio < <(colours indicator "$2" "$3" $(place_of "$1"))
  expect_at_least "$ratio" "the focus on $1, #$shown beside #$beside ($(basename "$2"))" 3
}

start_program "$(dirname "$program")"
window=$(wait_for_window "QEV \.WEBP CONVERTER: WEBP Library loaded OK")
wait_for_focus "$window"
# The pointer away from the window, so that no control shows it hovering.
xdotool mousemove --sync 1010 750
photograph focus-ListBox1

# Tab through the window's stops until the focus is back on the list, each stop's
# picture against the list's.
stops=()
for _ in $(seq 12); do
  xdotool key Tab
  photograph focus-next
  stop=$(control_changed "$(picture focus-next)" "$(picture focus-ListBox1)")
  [ -n "$stop" ] || break
  mv "$(picture focus-next)" "$(picture "focus-$stop")"
  stops+=("$stop")
done
rm -f "$(picture focus-next)"
((${#stops[@]} >= 6)) || fail "$palette: Tab reached only ${stops[*]}"
expect_visible_focus ListBox1 "$(picture focus-ListBox1)" "$(picture "focus-${stops[0]}")"
for stop in "${stops[@]}"; do expect_visible_focus "$stop" "$(picture "focus-$stop")" "$(picture focus-ListBox1)"; done

# An unchecked format button shows where it is.
read -r window_colour ring ratio < <(colours boundary "$(picture focus-ListBox1)" 434 256 17)
expect_at_least "$ratio" "the unchecked PNG's ring, #$ring on #$window_colour" 3

# The list's area apart from the window's.
read -r background _ < <(colours text "$(picture focus-ListBox1)" "${window_area[@]}")
read -r list_background _ < <(colours text "$(picture focus-ListBox1)" 1 3 625 244)
ratio=$(colours contrast "$list_background" "$background")
expect_at_least "$ratio" "the list, #$list_background on the window's #$background" 1.3

# The format captions at one size: their capitals' tops on one row, and PNG's and BMP's
# feet too (JPG's J reaches lower).
declare -A top bottom
for name in rbPNG rbJPG rbBMP; do
  read -r x y w h < <(place_of "$name")
  read -r "top[$name]" "bottom[$name]" < <(colours ink "$(picture focus-ListBox1)" $((x + 20)) "$y" $((w - 20)) "$h")
done
echo "$palette: the format captions' rows: PNG ${top[rbPNG]}-${bottom[rbPNG]}, JPG ${top[rbJPG]}-${bottom[rbJPG]}, BMP ${top[rbBMP]}-${bottom[rbBMP]}"
[ "${top[rbPNG]} ${top[rbJPG]} ${bottom[rbPNG]}" = "${top[rbBMP]} ${top[rbBMP]} ${bottom[rbBMP]}" ] ||
  shortfalls+=("the format captions are drawn at different sizes")

# A file's name in the list reads on the list's background: that of the row not selected.
cp "$work/cat.webp" "$work/dog.webp"
drop_files "$window" "$work/cat.webp" "$work/dog.webp"
[ "$drop_result" = copy ] || fail "$palette: the window did not take the dropped files"
xdotool mousemove --sync 1010 750
photograph filled-list
for row_top in 3 18; do
  read -r row_background name_colour < <(colours glyphs "$(picture filled-list)" 1 "$row_top" 625 15)
  [ "$row_background" != "$list_background" ] || break
done
[ "$row_background" = "$list_background" ] || fail "$palette: both files in the list are shown selected"
ratio=$(colours contrast "$row_background" "$name_colour")
expect_at_least "$ratio" "a file's name, #$name_colour on #$row_background" 4.5
close_program "$window"
((${#shortfalls[@]} == 0)) || fail "$palette: $(printf '%s; ' "${shortfalls[@]}")"
echo "PASS"
