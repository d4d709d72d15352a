#!/usr/bin/env bash
# Makes the Debian package, source and binary, from a copy of the project's files (those
# git tracks or would, as they stand), as dpkg-buildpackage makes it; the suite's own
# build runs the tests, so this one skips them. Unpacks the binary package for the other
# package tests.
# Usage: build_package.sh SOURCE DIR
# DIR receives build.log, the .changes with the files it names, and root/, the package's
# files as dpkg-deb -x lays them out. The checkout may be another user's (root builds a
# user's clone): git is told to read it all the same.
set -euo pipefail
source=$(cd "$1" && pwd)
dir=$2

rm -rf "$dir"
mkdir -p "$dir/qev-webp-converter"
git -c safe.directory="$source" -C "$source" ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [ ! -e "$source/$file" ] || printf '%s\0' "$file"; done |
  tar -C "$source" --null -T - -cf - | tar -C "$dir/qev-webp-converter" -xf -
if ! (cd "$dir/qev-webp-converter" &&
      DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -us -uc -Pnocheck) >"$dir/build.log" 2>&1; then
  tail -n 60 "$dir/build.log"
  exit 1
fi
rm -rf "$dir/qev-webp-converter"
packages=("$dir"/qev-webp-converter_*.deb)
[ ${#packages[@]} -eq 1 ] || { echo "FAIL: not one package: ${packages[*]}" >&2; exit 1; }
dpkg-deb -x "${packages[0]}" "$dir/root"
