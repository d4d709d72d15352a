#!/usr/bin/env bash
# Makes the Debian package from this build and unpacks it for the other package tests.
# Usage: build_package.sh CPACK CPACK-CONFIG DIR
# DIR receives the .deb and root/, the package's files as dpkg-deb -x lays them out.
set -euo pipefail
cpack=$1
config=$2
dir=$3

rm -rf "$dir"
mkdir -p "$dir"
if ! "$cpack" --config "$config" -B "$dir" >"$dir/cpack.log" 2>&1; then
  cat "$dir/cpack.log"
  exit 1
fi
rm -rf "$dir/_CPack_Packages"
packages=("$dir"/*.deb)
[ ${#packages[@]} -eq 1 ] || { echo "FAIL: not one package: ${packages[*]}" >&2; exit 1; }
dpkg-deb -x "${packages[0]}" "$dir/root"
