#!/usr/bin/env bash
# scripts/names.sh on a small repository of fixtures: it names each Hungarian-prefixed name
# marked "// expect: NAME" in hungarian_faults.cpp, at the line marked, and nothing of
# hungarian_clean.cpp (the platform's members wherever reached, a structure in the platform's
# layout, Hungarian-looking text in comments, strings and #include lines); it reads the tracked
# files under tools/ alone; its skip list skips a file or named names in one, and an entry that
# skips nothing fails the check.
#   names_check_test.sh SOURCE_DIR WORK_DIR
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=style_fixture.sh
. "$(dirname "$0")/style_fixture.sh" "$1" "$2" names.sh tools/a other
cp "$fixture/hungarian_faults.cpp.in" "$repo/tools/a/faults.cpp"
cp "$fixture/hungarian_clean.cpp.in" "$repo/tools/a/clean.h"
cp "$fixture/hungarian_faults.cpp.in" "$repo/tools/a/pending.cpp"
cp "$fixture/hungarian_faults.cpp.in" "$repo/other/outside.cpp"
cp "$fixture/hungarian_faults.cpp.in" "$repo/tools/a/notes.txt"
commit_fixtures "$repo"
cp "$fixture/hungarian_faults.cpp.in" "$repo/tools/a/untracked.cpp"

# expected FILE SHOWN: "SHOWN:LINE NAME" for each name marked in FILE, one a line.
expected() {
  grep -n '// expect: ' "$1" | while IFS=: read -r line rest; do
    for name in ${rest##*// expect: }; do echo "$2:$line $name"; done
  done | sort
}
# found OUTPUT: "FILE:LINE NAME" of each name the check reports.
found() { sed -n -E 's/^([^:]+):([0-9]+):[0-9]+: ([A-Za-z0-9_]+) has a Hungarian prefix.*/\1:\2 \3/p' <<<"$1" | sort; }

want=$(expected "$fixture/hungarian_faults.cpp.in" tools/a/faults.cpp)
[ "$(wc -l <<<"$want")" -ge 15 ] || fail "the fixture marks only: $want"

# The tracked files under tools/: faults.cpp and pending.cpp, reported alike; clean.h not at all.
run
[ "$status" -eq 1 ] || fail "tree: exit code $status, expected 1: $out"
got=$(found "$out" | grep '^tools/a/faults.cpp:')
[ "$got" = "$want" ] || fail "tree: found
$got
expected
$want
in: $out"
[ "$(found "$out" | grep -c '^tools/a/pending.cpp:')" -eq "$(wc -l <<<"$want")" ] || fail "tree: pending.cpp not reported alike: $out"
[ -z "$(found "$out" | grep -v '^tools/a/\(faults\|pending\).cpp:')" ] ||
  fail "tree: a file reported that is clean, untracked, outside tools/ or no C++: $out"
[[ $out == *"tools/a/faults.cpp:21:17: dwError has a Hungarian prefix: name it plainly (and on 1 more line)"* ]] ||
  fail "tree: a name is not reported at its line and column with its other places: $out"
[[ $out == *"in 2 files of 3"* ]] || fail "tree: not the three tracked C++ files under tools/: $out"
echo "tree: $(tail -n 1 <<<"$out")"

run "$repo/tools/a/clean.h"
[ "$status" -eq 0 ] && [[ $out == *"no Hungarian name in 1 file"* ]] || fail "clean: exit code $status: $out"

# A file skipped whole, names skipped in another: the rest is reported as before.
cat >"$work/skip.txt" <<'EOF'
# renamed in work under way
tools/a/pending.cpp
tools/a/faults.cpp   hEvent  cbSize   # a trailing comment
EOF
run --skip "$work/skip.txt"
[ "$status" -eq 1 ] || fail "skip: exit code $status, expected 1: $out"
got=$(found "$out")
[ "$got" = "$(grep -v ' \(hEvent\|cbSize\)$' <<<"$want")" ] || fail "skip: found
$got
in: $out"

# Once the names are gone, the entries that skip them fail the check, each named.
cp "$fixture/hungarian_clean.cpp.in" "$repo/tools/a/pending.cpp"
run --skip "$work/skip.txt" "$repo/tools/a/pending.cpp" "$repo/tools/a/clean.h"
[ "$status" -eq 1 ] || fail "stale: exit code $status, expected 1: $out"
[[ $out == *"skip.txt:2: the entry tools/a/pending.cpp skips nothing (it holds no Hungarian name): remove it"* ]] ||
  fail "stale: a skipped file without Hungarian names is not reported: $out"
[[ $out != *"skip.txt:3:"* ]] || fail "stale: an entry of a file not checked this time is reported: $out"
printf 'tools/a/clean.h hEvent\ntools/a/gone.cpp\n' >"$work/stale.txt"
run --skip "$work/stale.txt" "$repo/tools/a/clean.h"
[ "$status" -eq 1 ] || fail "stale names: exit code $status, expected 1: $out"
[[ $out == *"stale.txt:1: the entry tools/a/clean.h skips nothing (no such name in it): remove it"* ]] ||
  fail "stale names: a skipped name the file does not hold is not reported: $out"
[[ $out == *"stale.txt:2: the entry tools/a/gone.cpp skips nothing (no such file): remove it"* ]] ||
  fail "stale names: a skipped file that does not exist is not reported: $out"
printf 'tools/a/faults.cpp\n' >"$work/whole.txt"
run --skip "$work/whole.txt" "$repo/tools/a/faults.cpp"
[ "$status" -eq 0 ] || fail "skipped whole: exit code $status, expected 0: $out"

run "$repo/tools/a/nosuch.cpp"
[ "$status" -eq 2 ] || fail "a missing file: exit code $status, expected 2: $out"
run --skip "$work/nosuch.txt"
[ "$status" -eq 2 ] || fail "a missing skip list: exit code $status, expected 2: $out"
run --frobnicate
[ "$status" -eq 2 ] || fail "an unknown option: exit code $status, expected 2: $out"

finish "names check"
