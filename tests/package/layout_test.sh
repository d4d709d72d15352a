#!/usr/bin/env bash
# The unpacked package's layout: the program in its own folder with RUNPATH $ORIGIN, beside
# a link to the very file that the dependency libwebp7 installs; the launcher in bin/; a
# menu entry whose command and working folder are those.
# Usage: layout_test.sh ROOT
set -euo pipefail
root=$1
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

folder=/usr/lib/qev-webp-converter
program=$root$folder/qev-webp-converter
[ -x "$program" ] || fail "no program in $folder"
runpath=$(readelf --dynamic "$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p')
[ "$runpath" = '$ORIGIN' ] || fail "the program's RUNPATH is \"$runpath\", not \$ORIGIN"

if target=$(readlink "$root$folder/libwebp.so.7"); then
  [[ "$target" = /* ]] || fail "libwebp.so.7 links to \"$target\", a path that moves with the tree"
  owner=$(dpkg-query --search "$target" 2>/dev/null) || owner=""
  [[ "$owner" =~ ^libwebp7(:[a-z0-9]+)?:\  ]] ||
    fail "libwebp.so.7 links to \"$target\", which libwebp7 does not install (${owner:-no package})"
else
  fail "$folder/libwebp.so.7 is not a link"
fi

[ -x "$root/usr/bin/qev-webp-converter" ] || fail "no launcher in /usr/bin"

entry=$root/usr/share/applications/qev-webp-converter.desktop
field() { sed -n "s/^$1=//p" "$entry"; }
[ "$(field Exec)" = /usr/bin/qev-webp-converter ] || fail "the menu entry runs \"$(field Exec)\""
[ "$(field Path)" = "$folder" ] || fail "the menu entry starts in \"$(field Path)\""
exit $failed
