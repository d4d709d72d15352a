#!/usr/bin/env bash
# scripts/setup started by a user who is not root, on a machine where no package is
# installed yet: without sudo, and where sudo refuses the user, with or without a terminal
# to ask for a password at, it prints the one apt-get line to run as root, naming every
# package asked for, and stops before configuring anything. On a release it does not know,
# it first reads that release's archive as the user, and names the packages it lacks
# rather than print a line that would fail.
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
mkdir -p "$work/tree/scripts" "$work/dpkg" "$work/bin" "$work/bin-sudo"
cp "$source_dir/scripts/setup" "$work/tree/scripts/"
# An empty package database: dpkg-query finds nothing installed.
: >"$work/dpkg/status"
# The commands that setup uses, without sudo and with it.
for tool in dirname dpkg-query grep id; do ln -s "$(command -v "$tool")" "$work/bin/"; done
cp -P "$work/bin/"* "$work/bin-sudo/"
ln -s "$(command -v sudo)" "$work/bin-sudo/"
chmod -R a+rX "$work"

# Runs setup with OPTION as the unprivileged user nobody, whom sudo does not know, with
# the commands in BIN; with "terminal", in a terminal where each password sudo asks for
# is wrong. Prints what it printed; its status is setup's.
setup_as_nobody() {
  local option=$1 bin=$2 terminal=${3-}
  local command=(setpriv --reuid=65534 --regid=65534 --clear-groups
                 env -i PATH="$bin" DPKG_ADMINDIR="$work/dpkg" /bin/bash "$work/tree/scripts/setup" $option)
  if [ -z "$terminal" ]; then
    "${command[@]}" 2>&1 </dev/null
  else
    printf 'wrong\nwrong\nwrong\n' | script -qec "${command[*]}" /dev/null | tr -d '\r'
    return "${PIPESTATUS[1]}"
  fi
}

# expect_root_line CASE OUTPUT STATUS PACKAGE...
expect_root_line() {
  local case=$1 output=$2 status=$3
  shift 3
  [ "$status" -eq 1 ] || fail "setup $case ended with status $status, not 1: $output"
  grep -qxF -- "  apt-get update && apt-get install -y --no-install-recommends $*" <<<"$output" ||
    fail "setup $case did not print the line to run as root: $output"
  [ ! -e "$work/tree/build" ] || fail "setup $case configured build/ without its packages"
}

# The lists as setup holds them.
eval "$(sed -n '/^release=/,/^esac/p; /^packages=(/,/^)/p; /^package_tools=/p; /^test_packages=(/,/^)/p' "$source_dir/scripts/setup")"
for option in "" --package --tests; do
  case "$option" in
    "") wanted=("${packages[@]}") ;;
    --package) wanted=("${packages[@]}" "${package_tools[@]}") ;;
    --tests) wanted=("${packages[@]}" "${test_packages[@]}") ;;
  esac
  status=0
  output=$(setup_as_nobody "$option" "$work/bin") || status=$?
  expect_root_line "$option without sudo" "$output" "$status" "${wanted[@]}"
done

for terminal in "" terminal; do
  status=0
  output=$(setup_as_nobody "" "$work/bin-sudo" $terminal) || status=$?
  expect_root_line "with sudo refusing${terminal:+ in a terminal}" "$output" "$status" "${packages[@]}"
done
# A release setup does not know, whose archive lacks two of the names: apt, as the user,
# reads lists that have every package but those. The release is told by /etc/os-release,
# which a mount namespace of the test's own replaces.
mkdir "$work/bin-apt"
cp -P "$work/bin/"* "$work/bin-apt/"
for tool in mktemp mkdir rm sed; do ln -s "$(command -v "$tool")" "$work/bin-apt/"; done
printf '%s\n' '#!/bin/bash' 'exit 0' >"$work/bin-apt/apt-get"
printf '%s\n' '#!/bin/bash' 'name=${!#}' 'echo "$name:"' \
  'case "$name" in qt6-wayland | weston) echo "  Candidate: (none)" ;; *) echo "  Candidate: 1.0" ;; esac' \
  >"$work/bin-apt/apt-cache"
chmod a+rx "$work/bin-apt/apt-get" "$work/bin-apt/apt-cache"
printf '%s\n' 'PRETTY_NAME="Debian GNU/Linux 15 (duke)"' 'ID=debian' 'VERSION_ID="15"' >"$work/os-release"
chmod a+r "$work/os-release"
status=0
output=$(unshare --mount --propagation private bash -c \
  'mount --bind "$1" /etc/os-release && shift && exec "$@"' - "$work/os-release" \
  setpriv --reuid=65534 --regid=65534 --clear-groups \
  env -i PATH="$work/bin-apt" DPKG_ADMINDIR="$work/dpkg" /bin/bash "$work/tree/scripts/setup" --tests 2>&1 </dev/null) ||
  status=$?
[ "$status" -eq 1 ] || fail "setup on an unknown release ended with status $status, not 1: $output"
grep -qxF "Debian GNU/Linux 15 (duke) has no package named: qt6-wayland weston" <<<"$output" ||
  fail "setup on an unknown release did not name the packages its archive lacks: $output"
! grep -q "As root, run:" <<<"$output" || fail "setup on an unknown release printed a root line that would fail: $output"
exit $failed
