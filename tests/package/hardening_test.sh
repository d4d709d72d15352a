#!/usr/bin/env bash
# The hardening that the package was built with, read back as Debian reads it: blhc finds
# every compiler's and linker's line in the build log carrying the release's hardening
# flags, immediate binding included; hardening-check finds each protection in the
# program. Two lines may say otherwise, and only for their reason:
#  - stack clash protection is seen only in a function whose frame spans a guard page, and
#    the program may have none: "unknown" passes, blhc having found the flag on every line;
#  - control-flow protection is marked only where every object linked carries it, and the
#    C library's start files of Debian 12 carry none: "no" passes where START-FILE (the
#    build's crti.o, by default this machine's) is unmarked. On arm64 this
#    hardening-check knows only x86's mark: "no" passes where the program has arm64's
#    branch protection (BTI and PAC);
#  - branch protection is arm64's: the newer hardening-check's line for it says "no" on
#    x86, which has control-flow protection in its place.
# Usage: hardening_test.sh BUILD-LOG PROGRAM [START-FILE]
set -euo pipefail
log=$1
program=$2
start_file=${3:-$(gcc -print-file-name=crti.o)}
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# CMake runs the compiler's preprocessor on a file of its own (-dM -E) to hand Qt's moc the
# compiler's predefined macros: that line compiles nothing.
blhc --bindnow --ignore-line '.* -dM -E (-c )?/usr/share/cmake-[0-9.]*/Modules/CMakeCXXCompilerABI\.cpp .*' "$log" ||
  fail "blhc finds the lines above"

unmarked_start_files_or_arm64_branch_protection() {
  if readelf --file-header "$program" | grep -q 'Machine:.*AArch64'; then
    readelf --notes "$program" | grep -q 'AArch64 feature: BTI, PAC'
  else
    ! readelf --notes "$start_file" | grep -q 'x86 feature: IBT'
  fi
}
x86_program() { readelf --file-header "$program" | grep -qE 'Machine:.*(X86-64|80386)'; }
report=$(hardening-check --color "$program" | sed 's/\x1b\[[0-9;]*m//g') || true
echo "$report"
while IFS= read -r line; do
  case "$line" in
    "$program:" | *": yes"*) ;;
    *"Stack clash protection: unknown, no -fstack-clash-protection instructions found") ;;
    *"Control flow integrity: no, not found!") unmarked_start_files_or_arm64_branch_protection || fail "$line" ;;
    *"Branch Protection: no, not found!") x86_program || fail "$line" ;;
    *) fail "$line" ;;
  esac
done <<<"$report"
exit $failed
