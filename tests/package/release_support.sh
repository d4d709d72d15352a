# Shared by the package's release checks (tests/package/*_check), run as root: the
# unprivileged user that builds and tests, the clean roots of each release, and the
# source package of the committed HEAD. Sourced; the caller sets -euo pipefail.

# The user that builds and tests the package.
builder=qev-package-builder

# ensure_builder [USER FIRST-ID]: makes the user (by default the builder) once, with the
# subordinate ids from FIRST-ID on that unshare maps into its chroots.
ensure_builder() {
  local user=${1:-$builder} first=${2:-200000}
  id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
  grep -q "^$user:" /etc/subuid || usermod --add-subuids "$first-$((first + 65535))" "$user"
  grep -q "^$user:" /etc/subgid || usermod --add-subgids "$first-$((first + 65535))" "$user"
}

# Runs a command as the builder, in its home.
as_builder() {
  runuser -u "$builder" -- env -i HOME="$(getent passwd "$builder" | cut -d: -f6)" \
    PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}

# The archive this machine's apt reads.
archive_mirror() {
  local mirror
  mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v security | head -n 1)
  echo "${mirror:-http://deb.debian.org/debian}"
}

# Prints the path of a tarball of a clean root of RELEASE for ARCH (VARIANT: buildd for
# sbuild, minbase for the tests; gzipped, which piuparts needs), made with mmdebstrap
# unless ROOTS already holds one made today. A frozen copy of the archive keeps Release files past their Valid-Until date:
# the root's apt is told to take them (a limit of this copy, not of Debian's archive).
# Another architecture's root is made through qemu-user-static, registered with
# binfmt_misc (its F flag opens the emulator at once, so the root needs none of its own).
# Usage: ensure_tarball ROOTS RELEASE ARCH VARIANT
ensure_tarball() {
  local roots=$1 release=$2 arch=$3 variant=$4
  local tarball=$roots/$release-$arch-$variant.tar.gz
  mkdir -p "$roots"
  if [ -z "$(find "$tarball" -mtime -1 2>/dev/null)" ]; then
    [ "$arch" = "$(dpkg --print-architecture)" ] || register_emulator "$arch"
    mmdebstrap --variant="$variant" --architectures="$arch" --skip=output/dev \
      --aptopt='Acquire::Check-Valid-Until "false"' \
      "$release" "$tarball.new.tar.gz" "$(archive_mirror)" >"$tarball.log" 2>&1 ||
      { tail -n 20 "$tarball.log" >&2; return 1; }
    mv "$tarball.new.tar.gz" "$tarball"
  fi
  chmod 644 "$tarball"
  echo "$tarball"
}

register_emulator() {
  local qemu_arch=$1
  case "$1" in arm64) qemu_arch=aarch64 ;; armel | armhf) qemu_arch=arm ;; ppc64el) qemu_arch=ppc64le ;; esac
  mountpoint -q /proc/sys/fs/binfmt_misc || mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  [ -e "/proc/sys/fs/binfmt_misc/qemu-$qemu_arch" ] ||
    cat "/usr/lib/binfmt.d/qemu-$qemu_arch.conf" >/proc/sys/fs/binfmt_misc/register
}

# Makes the source package of the committed HEAD in DIR, readable by the builder, and
# prints its .dsc.
# Usage: make_source_package PROJECT DIR
make_source_package() {
  local project=$1 dir=$2
  rm -rf "$dir"
  mkdir -p "$dir/qev-webp-converter"
  git -C "$project" archive HEAD | tar -x -C "$dir/qev-webp-converter"
  (cd "$dir" && dpkg-source --build qev-webp-converter >dpkg-source.log 2>&1) ||
    { cat "$dir/dpkg-source.log" >&2; return 1; }
  rm -rf "$dir/qev-webp-converter"
  chmod -R a+rX "$dir"
  echo "$dir"/qev-webp-converter_*.dsc
}
