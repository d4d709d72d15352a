#!/usr/bin/env bash
# scripts/setup started by a user who is neither root nor has sudo, on a machine where no
# package is installed yet: it prints the one apt-get line to run as root, naming every
# package asked for, and stops before configuring anything.
# Usage: setup_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/scripts" "$work/dpkg" "$work/bin"
cp "$source_dir/scripts/setup" "$work/tree/scripts/"
# An empty package database: dpkg-query finds nothing installed.
: >"$work/dpkg/status"
# The commands that setup uses, and no sudo.
for tool in dirname dpkg-query grep id; do ln -s "$(command -v "$tool")" "$work/bin/"; done
chmod -R a+rX "$work"

# The lists as setup holds them.
eval "$(sed -n '/^packages=(/,/^)/p; /^package_tools=/p; /^test_packages=(/,/^)/p' "$source_dir/scripts/setup")"
for option in "" --package --tests; do
  case "$option" in
    "") wanted=("${packages[@]}") ;;
    --package) wanted=("${packages[@]}" "${package_tools[@]}") ;;
    --tests) wanted=("${packages[@]}" "${test_packages[@]}") ;;
  esac
  status=0
  output=$(setpriv --reuid=65534 --regid=65534 --clear-groups \
             env -i PATH="$work/bin" DPKG_ADMINDIR="$work/dpkg" \
             /bin/bash "$work/tree/scripts/setup" $option 2>&1) || status=$?
  [ "$status" -eq 1 ] || fail "setup $option ended with status $status, not 1: $output"
  line="  apt-get update && apt-get install -y --no-install-recommends ${wanted[*]}"
  grep -qxF -- "$line" <<<"$output" || fail "setup $option did not print the line to run as root: $output"
  [ ! -e "$work/tree/build" ] || fail "setup $option configured build/ without its packages"
done
exit $failed
