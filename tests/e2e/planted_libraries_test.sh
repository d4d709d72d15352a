#!/usr/bin/env bash
# No executable of the build takes a library from the folder it is started in. The
# RUNPATH (or RPATH) of everything the build links names only the object's own folder or
# absolute folders: an empty or relative entry is searched from the working folder. Then
# the loader itself resolves each program's libraries from a working folder that holds a
# copy of every one of them under its name, and none may come from there; with that
# folder put on the search path the copies must be taken, which shows that they would be.
# Usage: planted_libraries_test.sh BUILD-FOLDER
set -euo pipefail

build=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
programs=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

is_elf() { [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = '177ELF' ]; }

# A program, not a library: it names the loader as its interpreter.
is_program() { readelf -l "$1" 2>/dev/null | grep -q 'program interpreter'; }

# The entries of the RUNPATH and RPATH, one a line; an empty entry gives an empty line.
search_entries() {
  readelf -d "$1" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p' | tr ':' '\n'
}

check_search_path() {
  local entry
  while IFS= read -r entry; do
    case $entry in
      '$ORIGIN' | '$ORIGIN/'* | /*) ;;
      *) fail "$1 searches \"$entry\", which is relative to the working folder" ;;
    esac
  done < <(search_entries "$1")
}

# "name path" for each library the loader resolves for PROGRAM started in FOLDER, with
# the environment settings given after them. A library found through a relative search
# entry is listed by its relative path alone; the kernel's vDSO has no file.
resolved() {
  (cd "$2" && env "${@:3}" LD_TRACE_LOADED_OBJECTS=1 "$1") |
    sed -n -e '/linux-vdso/d' -e 's/^[[:space:]]*\([^ ]*\) => \([^ ]*\) .*/\1 \2/p' \
           -e 's/^[[:space:]]*\([^ ]*\) (0x.*/\1 \1/p'
}

check_planted() {
  local program=$1 cwd="$work/cwd" name path taken=0
  rm -rf "$cwd" && mkdir "$cwd"
  while read -r name path; do
    if [[ $path == /* && $name != /* ]]; then cp "$path" "$cwd/$name"; fi
  done < <(resolved "$program" "$work")
  while read -r name path; do
    if [[ $path != /* || $path == "$cwd"/* ]]; then fail "$program took the planted $name"; fi
  done < <(resolved "$program" "$cwd")
  while read -r name path; do
    if [[ $path == "$cwd"/* ]]; then taken=1; fi
  done < <(resolved "$program" "$cwd" LD_LIBRARY_PATH="$cwd")
  [ $taken = 1 ] || fail "$program ignores the planted libraries even on its search path"
}

while IFS= read -r -d '' file; do
  is_elf "$file" || continue
  check_search_path "$file"
  is_program "$file" || continue
  check_planted "$file"
  programs=$((programs + 1))
done < <(find "$build" -path '*/CMakeFiles' -prune -o -type f -perm -u+x -print0)

echo "$programs programs checked"
[ $programs -gt 0 ] || fail "no programs under $build"
[ $failures = 0 ]
