#!/usr/bin/env bash
# What the real window shows, read off pictures of it taken in an X server of its own under
# a window manager: the
# link reads on the window's background (a WCAG contrast of 4.5 or more), navy on the light
# default and under a dark desktop theme alike; and the ring drawn around the list, which
# has no border, shows where the focus is: there while the list has the focus, empty or
# filled, gone once Tab moves the focus on, and standing out on the dark theme too.
# Usage: window_pictures_test.sh PROGRAM CLOSE-WINDOW PING-WINDOW PICTURES-FOLDER
# The pictures are left in PICTURES-FOLDER, to be looked at: light-theme.png,
# light-theme-focus-moved.png, light-theme-filled-list.png and dark-theme.png. On failure, a
# screenshot is left as window-pictures-failure.png in the working folder.
set -euo pipefail

program=$1
close_window=$2
ping_window=$3
pictures=$4
work=$(mktemp -d)
failure_screenshot="$PWD/window-pictures-failure.png"
source "$(dirname "$0")/../support/xserver.sh"
source "$(dirname "$0")/../support/window_driving.sh"
source "$(dirname "$0")/../support/session_bus.sh"

colours() { /usr/bin/python3 "$(dirname "$0")/picture_colours.py" "$@"; }
at_least() { awk -v measured="$1" -v least="$2" 'BEGIN { exit !(measured >= least) }'; }

start_xserver
# It gives the window the keyboard's focus when it shows, as on a desktop, and the window
# gives it to the list; without one, the keys would go wherever the pointer is.
start_window_manager
# Nothing of the user's desktop reaches the theme.
start_session_bus
mkdir -p "$pictures"
rm -f "$pictures"/{light-theme,light-theme-focus-moved,light-theme-filled-list,dark-theme}.png
convert -size 64x48 gradient:orange-navy -depth 8 "$work/source.png"
cwebp -quiet -lossless "$work/source.png" -o "$work/cat.webp"

caption="QEV \.WEBP CONVERTER: WEBP Library loaded OK"
# The list is at (1,3), 625x244; its 2-pixel ring lies outside it, where the window
# clips it to one pixel on the left: points along each side, away from the corners.
ring_points=()
for x in 0 626 627; do for y in 60 125 190; do ring_points+=("$x,$y"); done; done
for y in 1 2 247 248; do for x in 100 313 520; do ring_points+=("$x,$y"); done; done
# The link label's place, at 8,282: its text and the background around it.
link_area=(8 282 290 20)

# photograph WINDOW NAME: a picture of the window once it has painted all it was asked to.
photograph() {
  settle "$1"
  import -window "$1" "$pictures/$2.png"
}

# The one colour of the ring's points in the picture, or all of them where they differ.
ring_colour() { colours pixels "$pictures/$1.png" "${ring_points[@]}" | sort -u | paste -sd " "; }

# expect_legible_link PICTURE: the link's text reads on its background, which it sets
# `background` and `link_colour` to.
expect_legible_link() {
  read -r background link_colour < <(colours text "$pictures/$1.png" "${link_area[@]}")
  local ratio
  ratio=$(colours contrast "$background" "$link_colour")
  at_least "$ratio" 4.5 || fail "in $1.png the link, #$link_colour on #$background, has a contrast of only $ratio"
}

echo "The light default"
program_env=()
start_program "$(dirname "$program")"
window=$(wait_for_window "$caption")
wait_for_focus "$window"
photograph "$window" light-theme
expect_legible_link light-theme
[ "$background $link_colour" = "efefef 000080" ] ||
  fail "in light-theme.png the link is #$link_colour on #$background, not navy on #efefef"
# At start the focus is on the list: the ring is whole, in one colour that stands out.
ring=$(ring_colour light-theme)
[[ "$ring" =~ ^[0-9a-f]{6}$ ]] && at_least "$(colours contrast "$ring" efefef)" 3 ||
  fail "in light-theme.png the ring is $ring"
xdotool key Tab  # to ADD FILEs
photograph "$window" light-theme-focus-moved
[ "$(ring_colour light-theme-focus-moved)" = efefef ] ||
  fail "in light-theme-focus-moved.png the ring is still there: $(ring_colour light-theme-focus-moved)"
add_files "$window" "$work/cat.webp"
click_on "$window" list  # below its one file
wait_for_focus "$window"  # back from the dialog
photograph "$window" light-theme-filled-list
read -r list_background first_row < <(colours text "$pictures/light-theme-filled-list.png" 1 3 625 15)
[ "$first_row" != "$list_background" ] || fail "in light-theme-filled-list.png the list shows no file"
[ "$(ring_colour light-theme-filled-list)" = "$ring" ] ||
  fail "in light-theme-filled-list.png the ring is $(ring_colour light-theme-filled-list)"
close_program "$window"

# A GNOME user's dark theme, which Qt takes from GTK through its gtk3 platform theme.
echo "Adwaita's dark theme"
program_env=(QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita:dark)
start_program "$(dirname "$program")"
window=$(wait_for_window "$caption")
wait_for_focus "$window"
photograph "$window" dark-theme
expect_legible_link dark-theme
colours dark "$background" || fail "dark-theme.png shows a light window, #$background: the theme was not applied"
ring=$(ring_colour dark-theme)
[[ "$ring" =~ ^[0-9a-f]{6}$ ]] || fail "in dark-theme.png the ring has gaps: $ring"
# As a focus indicator must stand out from what is around it: WCAG's 3:1 for what is not text.
ratio=$(colours contrast "$ring" "$background")
at_least "$ratio" 3 || fail "in dark-theme.png the ring, #$ring on #$background, has a contrast of only $ratio"
close_program "$window"
echo "PASS"
