#!/usr/bin/env bash
# The package as Debian sees it. Its control fields: name, version, section, and the
# dependencies found from the program's links as well as those added by hand for what it
# loads at run time; the changelog written for this version. Then lintian, as pedantic as
# it goes, on the source and binary packages: every tag it finds fails, but those
# overridden in debian/ or accepted in lintian_accepted, each beside its reason.
# Usage: debian_test.sh DIR VERSION   (DIR holds the .changes, the files it names and
# root/, the package's files)
set -euo pipefail
dir=$1
packages=("$dir"/qev-webp-converter_*_*.deb)
package=${packages[0]}
version=$2
failed=0

expect() {
  local actual
  actual=$(dpkg-deb --field "$package" "$1")
  if [[ ! "$actual" =~ $2 ]]; then
    echo "FAIL: $1 is \"$actual\", expected to match $2" >&2
    failed=1
  fi
}

expect Package '^qev-webp-converter$'
expect Version "^${version//./\\.}$"
expect Section '^graphics$'
expect Architecture "^$(dpkg --print-architecture)$"
expect Maintainer '^[^<]+ <[^@>]+@[^>]+>$'
expect Description '^convert WebP images into PNG, JPEG or BMP files'$'\n'' A desktop program'
# Qt's SVG icon engine lives in libqt6svg6 on Debian 12 and in a package of its own later.
for dependency in libc6 libqt6widgets6 libdeflate0 libjpeg62-turbo libwebp7 qt6-qpa-plugins \
                  qt6-wayland 'qt6-svg-plugins \| libqt6svg6 \(<< 6\.7\.2-5~\)' fonts-open-sans; do
  expect Depends "(^|, )$dependency( \(|,|$)"
done
changelog=$(zcat "$dir/root/usr/share/doc/qev-webp-converter/changelog.gz" | head -n 1)
[[ "$changelog" = "qev-webp-converter ($version) "* ]] ||
  { echo "FAIL: the changelog begins \"$changelog\", not with version $version" >&2; failed=1; }
tags=$(lintian --pedantic --display-info --display-experimental --fail-on none "$dir"/*.changes 2>/dev/null)
if grep -E '^[EWIPXC]: ' <<<"$tags" | grep -v -E -f <(grep -v '^#' "$(dirname "$0")/lintian_accepted"); then
  echo "FAIL: lintian finds the tags above" >&2
  failed=1
fi
exit $failed
