#!/usr/bin/env bash
# What desktops and software centres read from the unpacked package: a valid menu entry,
# the icon it names as a drawing and as pictures of each size, and valid AppStream
# metadata that points at the menu entry.
# Usage: desktop_files_test.sh ROOT
set -euo pipefail
root=$1
share=$root/usr/share
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

entry=$share/applications/qev-webp-converter.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate rejects the menu entry"

icon=$(sed -n 's/^Icon=//p' "$entry")
[ -f "$share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon \"$icon\""
for size in 16 32 48 64 128 256; do
  picture=$share/icons/hicolor/${size}x$size/apps/$icon.png
  actual=$(identify -format '%m %wx%h' "$picture" 2>/dev/null) || actual="missing"
  [ "$actual" = "PNG ${size}x$size" ] || fail "icon picture ${size}x$size: $actual"
done

metainfo=("$share"/metainfo/*.metainfo.xml)
[ ${#metainfo[@]} -eq 1 ] || fail "not one metainfo file: ${metainfo[*]}"
appstreamcli validate --no-net --strict "${metainfo[0]}" || fail "appstreamcli rejects the metainfo"
launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "${metainfo[0]}")
[ "$launchable" = "$(basename "$entry")" ] || fail "the metainfo launches \"$launchable\""
screenshot=$share/doc/qev-webp-converter/qev-webp-converter-window.png
[ "$(identify -format '%m' "$screenshot" 2>/dev/null)" = PNG ] || fail "no screenshot in the package"
exit $failed
