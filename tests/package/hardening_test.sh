#!/usr/bin/env bash
# The hardening that the package was built with, read back as Debian reads it: blhc finds
# every compiler's and linker's line in the build log carrying the release's hardening
# flags, immediate binding included; hardening-check finds each protection in the
# program. Two lines may say otherwise, and only for their reason:
#  - stack clash protection is seen only in a function whose frame spans a guard page, and
#    the program may have none: "unknown" passes where blhc found the flag on every line;
#  - control-flow protection is marked only where every object linked carries it, and the
#    start files of Debian 12's C library carry none: "no" passes there alone.
# Usage: hardening_test.sh DIR   (DIR holds build.log and root/, the package's files)
set -euo pipefail
dir=$1
program=$dir/root/usr/lib/qev-webp-converter/qev-webp-converter
failed=0

blhc --bindnow "$dir/build.log" || { echo "FAIL: blhc finds the lines above" >&2; failed=1; }

start_files_unmarked() {
  ! readelf --notes "$(gcc -print-file-name=crti.o)" | grep -q 'x86 feature: IBT'
}
report=$(hardening-check --color "$program" | sed 's/\x1b\[[0-9;]*m//g') || true
echo "$report"
while IFS= read -r line; do
  case "$line" in
    "$program:" | *": yes"*) ;;
    *"Stack clash protection: unknown, no -fstack-clash-protection instructions found") ;;
    *"Control flow integrity: no, not found!") start_files_unmarked || { echo "FAIL: $line" >&2; failed=1; } ;;
    *) echo "FAIL: $line" >&2; failed=1 ;;
  esac
done <<<"$report"
exit $failed
