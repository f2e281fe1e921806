#!/usr/bin/env bash
# scripts/tidy.sh on fixtures, each compiled as a build would (a compile_commands.json of its
# own): it finds exactly the faults marked "// expect: CHECK" in tidy_faults.cpp, at their lines,
# and nothing the left-out checks or a NOLINT would report; it passes a file without faults;
# and it reads a file as the win32 build compiles it (32-bit target, Windows and MinGW C++
# headers), finding the fault marked there and no error.
#   tidy_check_test.sh SOURCE_DIR
# The fixtures lie in a temporary folder outside the source, where no .clang-tidy of a folder
# above them is found: the checks are those tidy.sh gives.
set -uo pipefail
src=$(cd "$1" && pwd)
work=$(mktemp -d) || exit 1
fixture=$src/tests/style/fixture
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

mkdir -p "$work/host" "$work/win32"
cp "$fixture/tidy_faults.cpp.in" "$work/host/faults.cpp"
cp "$fixture/laid_out.cpp.in" "$work/host/clean.cpp"
cp "$fixture/tidy_win32.cpp.in" "$work/win32/win.cpp"
# database DIR COMPILER FILE...: DIR's compile_commands.json, each FILE compiled by COMPILER.
database() {
  local dir=$1 compiler=$2 sep=""
  shift 2
  {
    echo "["
    for f in "$@"; do
      printf '%s{"directory": "%s", "file": "%s", "command": "%s -std=c++17 -Wall -Wextra -c %s"}\n' "$sep" "$dir" "$f" \
        "$compiler" "$f"
      sep=","
    done
    echo "]"
  } >"$dir/compile_commands.json"
}
database "$work/host" g++ faults.cpp clean.cpp
database "$work/win32" i686-w64-mingw32-g++-posix win.cpp

# expected FILE: the marked faults of FILE, one "LINE CHECK" a line.
expected() { grep -n '// expect: ' "$1" | sed -E 's/^([0-9]+):.*\/\/ expect: ([a-z0-9.-]+).*/\1 \2/' | sort; }
# found OUTPUT NAME: the findings of tidy.sh's output in file NAME, one "LINE CHECK" a line.
found() {
  sed -n -E "s/^(.*\/)?$2:([0-9]+):[0-9]+: (warning|error): .*\[([a-z0-9.-]+)(,-warnings-as-errors)?\]$/\2 \4/p" <<<"$1" | sort -u
}
# run ARGS...: tidy.sh; output in $out, exit code in $status.
run() {
  out=$(cd "$work" && bash "$src/scripts/tidy.sh" "$@" 2>&1)
  status=$?
}

run --host "$work/host" "$work/host/faults.cpp"
[ "$status" -eq 1 ] || fail "faults: exit code $status, expected 1: $out"
want=$(expected "$work/host/faults.cpp")
[ "$(wc -l <<<"$want")" -ge 7 ] || fail "the fixture marks only: $want"
got=$(found "$out" faults.cpp)
[ "$got" = "$want" ] || fail "faults: found
$got
expected
$want
in: $out"
[[ $out != *"clang-diagnostic-error"* ]] || fail "faults: the fixture does not compile: $out"
echo "faults: $(tail -n 1 <<<"$out")"

run --host "$work/host" "$work/host/clean.cpp"
[ "$status" -eq 0 ] || fail "clean: exit code $status, expected 0: $out"
[[ $out == *"no findings in 1 check ("* ]] || fail "clean: $out"

run --host "$work/host" --win32 "$work/win32" "$work/win32/win.cpp"
[ "$status" -eq 1 ] || fail "win32: exit code $status, expected 1: $out"
want=$(expected "$work/win32/win.cpp")
got=$(found "$out" win.cpp)
[ -n "$want" ] && [ "$got" = "$want" ] || fail "win32: found '$got', expected '$want' in: $out"
[[ $out != *"clang-diagnostic-error"* ]] || fail "win32: not read as the win32 build compiles it: $out"
echo "win32: $(tail -n 1 <<<"$out")"

run --host "$work/host" "$work/win32/win.cpp"
[ "$status" -eq 1 ] && [[ $out == *"no build given compiles $work/win32/win.cpp"* ]] ||
  fail "a file no build given compiles: exit code $status: $out"

if [ "$failures" -eq 0 ]; then
  echo "tidy check: all checks passed"
  rm -rf "$work"
  exit 0
fi
echo "tidy check: $failures checks failed (the fixtures are in $work)"
exit 1
