#!/usr/bin/env bash
# scripts/setup started by a user who is not root, on a machine where no package is
# installed yet: it prints the one apt-get line to run as root, naming every package asked
# for, and stops before configuring anything.
#   without-root: without sudo, and where sudo refuses the user, with or without a
#     terminal to ask for a password at;
#   releases: on each release it knows, told by /etc/os-release, it asks for the packages
#     that release names them by;
#   unknown-release: on a release it does not know, it first reads that release's archive
#     as the user, and names the packages it lacks rather than print a line that would fail;
#   in-chroot: the two cases above, in a chroot whose root is not a mount point, skip.
# The releases are told by an /etc/os-release that a mount namespace of the test's own
# replaces; where the test can have none, those cases skip, saying why (exit 77).
# Usage: setup_test.sh CASE SOURCE_DIR
set -euo pipefail
case_name=$1
source_dir=$2
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}
skip() {
  echo "Skipped: $*"
  exit 77
}

# What every release asks for to build and run the program, by the names the test knows
# Debian by; the one name that differs between releases is the SVG icon engine, which
# Debian 13 moved out of libqt6svg6. dpkg-dev gives the flags that the package is built with.
program_packages=(cmake make gcc g++ pkg-config qt6-base-dev libgl-dev qt6-wayland fonts-open-sans
                  libwebp7 libwebp-dev libjpeg62-turbo-dev libdeflate-dev zlib1g-dev librsvg2-bin dpkg-dev)
svg_engine_of() {
  case "$1" in
    12) echo libqt6svg6 ;;
    *) echo qt6-svg-plugins ;;
  esac
}
# Some of what making the package and running the suite ask for besides.
package_tools=(debhelper file lintian blhc devscripts)
test_tools=(webp libgtest-dev clang llvm xvfb xdotool weston bindfs e2fsprogs at-spi2-core sudo lintian)

[ "$(id -u)" -eq 0 ] || skip "acting as another user takes root"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/scripts" "$work/dpkg" "$work/bin" "$work/told"
# Where setup writes its root line: a folder the user may write in.
root_line="$work/told/root-line"
cp "$source_dir/scripts/setup" "$work/tree/scripts/"
# An empty package database: dpkg-query finds nothing installed.
: >"$work/dpkg/status"
# The commands that setup uses.
for tool in dirname dpkg-query grep id; do ln -s "$(command -v "$tool")" "$work/bin/"; done
chmod -R a+rX "$work"
chmod a+w "$work/told"

# setup_as_nobody OPTION BIN [terminal]: runs setup with OPTION as the unprivileged user
# nobody, whom sudo does not know, with the commands in BIN; with "terminal", in a
# terminal where each password sudo asks for is wrong. Prints what it printed; its status
# is setup's. Run with `in_release` before it, on that release.
setup_as_nobody() {
  local option=$1 bin=$2 terminal=${3-}
  local command=("${in_release[@]}" setpriv --reuid=65534 --regid=65534 --clear-groups
                 env -i PATH="$bin" DPKG_ADMINDIR="$work/dpkg" SETUP_ROOT_LINE="$root_line"
                 /bin/bash "$work/tree/scripts/setup" $option)
  if [ -z "$terminal" ]; then
    "${command[@]}" 2>&1 </dev/null
  else
    printf 'wrong\nwrong\nwrong\n' | script -qec "${command[*]}" /dev/null | tr -d '\r'
    return "${PIPESTATUS[1]}"
  fi
}
in_release=()

# release_file NAME LINE...: an os-release file of those lines, for `as_release`.
release_file() {
  local file="$work/os-release-$1"
  shift
  printf '%s\n' "$@" >"$file"
  chmod a+r "$file"
  echo "$file"
}
# as_release FILE: the commands that follow run where /etc/os-release is FILE.
as_release() {
  in_release=(unshare --mount --propagation private bash -c
              'mount --bind "$1" /etc/os-release && shift && exec "$@"' - "$1")
}
# Skips unless this process may have a mount namespace of its own whose mounts stay in it:
# in a chroot whose root is not a mount point, the mounts could not be made private.
need_mount_namespace() {
  unshare --mount --propagation private true 2>/dev/null || skip "no mount namespace of its own"
}

# asked_for CASE OUTPUT STATUS: sets `asked` to the packages of the line setup printed to run
# as root, one a line; fails the case where it printed none, or not the same line into the
# file that SETUP_ROOT_LINE names, or ended otherwise than with status 1, or configured build/.
asked_for() {
  local case=$1 output=$2 status=$3 line
  asked=""
  [ "$status" -eq 1 ] || fail "setup $case ended with status $status, not 1: $output"
  [ ! -e "$work/tree/build" ] || fail "setup $case configured build/ without its packages"
  if ! line=$(grep -xE '  apt-get update && apt-get install -y --no-install-recommends .+' <<<"$output"); then
    fail "setup $case did not print the line to run as root: $output"
    return 0
  fi
  [ "$(cat "$root_line" 2>/dev/null)" = "${line#  }" ] ||
    fail "setup $case did not write the line it printed into SETUP_ROOT_LINE's file"
  rm -f "$root_line"
  asked=$(tr ' ' '\n' <<<"${line#*--no-install-recommends }")
}

# expect_asked CASE ASKED EXACT|INCLUDES PACKAGE...: the packages asked for are those named,
# each once (EXACT), or include them (INCLUDES).
expect_asked() {
  local case=$1 asked=$2 how=$3 p
  shift 3
  [ -z "$(sort <<<"$asked" | uniq -d)" ] || fail "setup $case asks twice for: $(sort <<<"$asked" | uniq -d | xargs)"
  for p in "$@"; do grep -qxF -- "$p" <<<"$asked" || fail "setup $case does not ask for $p"; done
  if [ "$how" = EXACT ]; then
    local extra
    extra=$(grep -vxF -f <(printf '%s\n' "$@") <<<"$asked" || true)
    [ -z "$extra" ] || fail "setup $case asks for more than the program needs: $(xargs <<<"$extra")"
  fi
}

# Without sudo and with sudo refusing the user, on this machine's own release.
without_root() {
  local release engine status output
  release=$(. /etc/os-release && echo "${VERSION_ID:-${VERSION_CODENAME-}}")
  engine=$(svg_engine_of "$release")
  local program=("${program_packages[@]}" "$engine")
  for option in "" --package --tests; do
    status=0
    output=$(setup_as_nobody "$option" "$work/bin") || status=$?
    asked_for "${option:+$option }without sudo" "$output" "$status"
    case "$option" in
      "") expect_asked "without sudo" "$asked" EXACT "${program[@]}" ;;
      --package) expect_asked "--package without sudo" "$asked" INCLUDES "${program[@]}" "${package_tools[@]}" ;;
      --tests) expect_asked "--tests without sudo" "$asked" INCLUDES "${program[@]}" "${package_tools[@]}" \
                 "${test_tools[@]}" ;;
    esac
  done
  mkdir "$work/bin-sudo"
  cp -P "$work/bin/"* "$work/bin-sudo/"
  ln -s "$(command -v sudo)" "$work/bin-sudo/"
  for terminal in "" terminal; do
    status=0
    output=$(setup_as_nobody "" "$work/bin-sudo" $terminal) || status=$?
    asked_for "with sudo refusing${terminal:+ in a terminal}" "$output" "$status"
    expect_asked "with sudo refusing${terminal:+ in a terminal}" "$asked" EXACT "${program[@]}"
  done
}

# Each release setup knows, as its /etc/os-release tells it: Debian 12 and 13 by number,
# testing by its name alone. Setup names their packages without reading their archives,
# which the apt here notes.
releases() {
  need_mount_namespace
  local release file status output
  mkdir "$work/bin-known"
  cp -P "$work/bin/"* "$work/bin-known/"
  for tool in mktemp mkdir rm sed touch; do ln -s "$(command -v "$tool")" "$work/bin-known/"; done
  for tool in apt-get apt-cache; do
    printf '%s\n' '#!/bin/bash' "touch '$work/told/archive-read'" >"$work/bin-known/$tool"
    chmod a+rx "$work/bin-known/$tool"
  done
  for release in 12:bookworm 13:trixie testing:forky; do
    local number=${release%%:*} name=${release#*:}
    if [ "$number" = testing ]; then
      file=$(release_file "$name" "PRETTY_NAME=\"Debian GNU/Linux $name/sid\"" ID=debian "VERSION_CODENAME=$name")
    else
      file=$(release_file "$name" "PRETTY_NAME=\"Debian GNU/Linux $number ($name)\"" ID=debian \
                          "VERSION_ID=\"$number\"" "VERSION_CODENAME=$name")
    fi
    as_release "$file"
    local engine other
    engine=$(svg_engine_of "$number")
    other=$( [ "$engine" = libqt6svg6 ] && echo qt6-svg-plugins || echo libqt6svg6)
    for option in "" --tests; do
      status=0
      output=$(setup_as_nobody "$option" "$work/bin-known") || status=$?
      asked_for "${option:+$option }on $name" "$output" "$status"
      [ ! -e "$work/told/archive-read" ] ||
        fail "setup ${option:+$option }on $name read the archive, as on a release it does not know"
      rm -f "$work/told/archive-read"
      if [ -z "$option" ]; then
        expect_asked "on $name" "$asked" EXACT "${program_packages[@]}" "$engine"
      else
        expect_asked "--tests on $name" "$asked" INCLUDES "${program_packages[@]}" "$engine" "${test_tools[@]}"
      fi
      ! grep -qxF "$other" <<<"$asked" ||
        fail "setup ${option:+$option }on $name asks for $other, which is another release's name"
      # KDE's platform theme for Qt 6, which Debian 12's plasma-integration is not.
      if [ "$option" = --tests ]; then
        local kde_asked=no kde_due=yes
        ! grep -qxF plasma-integration <<<"$asked" || kde_asked=yes
        [ "$number" != 12 ] || kde_due=no
        [ "$kde_asked" = "$kde_due" ] || fail "setup --tests on $name: plasma-integration asked for: $kde_asked"
      fi
    done
  done
}

# A release setup does not know, whose archive lacks two of the names: apt, as the user,
# reads lists that have every package but those.
unknown_release() {
  need_mount_namespace
  mkdir "$work/bin-apt"
  cp -P "$work/bin/"* "$work/bin-apt/"
  for tool in mktemp mkdir rm sed; do ln -s "$(command -v "$tool")" "$work/bin-apt/"; done
  printf '%s\n' '#!/bin/bash' 'exit 0' >"$work/bin-apt/apt-get"
  printf '%s\n' '#!/bin/bash' 'name=${!#}' 'echo "$name:"' \
    'case "$name" in qt6-wayland | weston) echo "  Candidate: (none)" ;; *) echo "  Candidate: 1.0" ;; esac' \
    >"$work/bin-apt/apt-cache"
  chmod a+rx "$work/bin-apt/apt-get" "$work/bin-apt/apt-cache"
  as_release "$(release_file duke 'PRETTY_NAME="Debian GNU/Linux 15 (duke)"' ID=debian 'VERSION_ID="15"')"
  local status=0 output
  output=$(setup_as_nobody --tests "$work/bin-apt") || status=$?
  [ "$status" -eq 1 ] || fail "setup on an unknown release ended with status $status, not 1: $output"
  grep -qxF "Debian GNU/Linux 15 (duke) has no package named: qt6-wayland weston" <<<"$output" ||
    fail "setup on an unknown release did not name the packages its archive lacks: $output"
  ! grep -q "As root, run:" <<<"$output" || fail "setup on an unknown release printed a root line that would fail: $output"
}

# The cases that need a mount namespace, in a chroot whose root is not a mount point (as a
# release's root made by hand is): each skips, saying why, rather than fail.
in_chroot() {
  need_mount_namespace
  local inside status output
  for inside in releases unknown-release; do
    status=0
    mkdir "$work/chroot-$inside"
    output=$(unshare --mount --propagation private \
               bash "$0" chroot-inside "$source_dir" "$inside" "$work/chroot-$inside" 2>&1) || status=$?
    [ "$status" -eq 77 ] && grep -qxF "Skipped: no mount namespace of its own" <<<"$output" ||
      fail "the case $inside, in a chroot that is not a mount point, ended with status $status: $output"
  done
}

# In a mount namespace of its own: ROOT made a root of this machine's folders, itself no
# mount point, and CASE run in it. Nothing here is removed while those folders are mounted
# in ROOT: the caller removes ROOT once the namespace is gone.
chroot_inside() {
  local case=$1 root=$2 folder
  trap - EXIT
  rm -rf "$work"
  mkdir -p "$root/proc" "$root/tmp" "$root$source_dir"
  for folder in bin lib lib32 lib64 libx32 sbin usr etc dev; do
    if [ -L "/$folder" ]; then
      ln -s "$(readlink "/$folder")" "$root/$folder"
    elif [ -d "/$folder" ]; then
      mkdir "$root/$folder"
      mount --rbind "/$folder" "$root/$folder"
    fi
  done
  mount -t proc proc "$root/proc"
  mount -t tmpfs tmpfs "$root/tmp"
  mount --bind "$source_dir" "$root$source_dir"
  exec chroot "$root" bash "$source_dir/tests/scripts/setup_test.sh" "$case" "$source_dir"
}

case "$case_name" in
  without-root) without_root ;;
  releases) releases ;;
  unknown-release) unknown_release ;;
  in-chroot) in_chroot ;;
  chroot-inside) chroot_inside "$3" "$4" ;;
  *) echo "usage: setup_test.sh without-root|releases|unknown-release|in-chroot SOURCE_DIR" >&2; exit 2 ;;
esac
exit $failed
