#!/usr/bin/env bash
# scripts/format.sh on a small repository of fixtures: the check names the tracked file that is
# not laid out as .clang-format says and no other (not one laid out so, nor an untracked or a
# non-C++ file), lays out nothing itself; formatting lays out what the check named, touches
# nothing else, and the check passes after it. The file laid out so holds each way the tree's
# layout differs from Google's, so that the check also fails when .clang-format drifts.
#   format_check_test.sh SOURCE_DIR WORK_DIR
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=style_fixture.sh
. "$(dirname "$0")/style_fixture.sh" "$1" "$2" format.sh src
cp "$src/.clang-format" "$repo/"
cp "$fixture/laid_out.cpp.in" "$repo/src/laid_out.cpp"
cp "$fixture/misplaced.cpp.in" "$repo/src/misplaced.cpp"
cp "$fixture/misplaced.cpp.in" "$repo/notes.txt"
commit_fixtures "$repo"
cp "$fixture/misplaced.cpp.in" "$repo/src/untracked.cpp"
snapshot() { (cd "$repo" && find . -path ./.git -prune -o -type f -print0 | sort -z | xargs -0 md5sum); }

before=$(snapshot)
run --check
[ "$status" -eq 1 ] || fail "check: exit code $status, expected 1: $out"
[[ $out == *"not formatted: src/misplaced.cpp (line 4; "* ]] || fail "check: src/misplaced.cpp is not named at its line 4: $out"
[ "$(grep -c '^not formatted:' <<<"$out")" -eq 1 ] || fail "check: more than src/misplaced.cpp named: $out"
[[ $out == *"1 of 2 files are not laid out"* ]] || fail "check: not the tracked C++ files alone (1 of 2): $out"
[ "$(snapshot)" = "$before" ] || fail "check: files changed"
echo "check: $out"

run --check "$repo/src/laid_out.cpp"
[ "$status" -eq 0 ] || fail "check of the file laid out so: exit code $status: $out"
run --check "$repo/src/untracked.cpp"
[ "$status" -eq 1 ] || fail "check of a file named: exit code $status, expected 1: $out"
run --check "$repo/src/nosuch.cpp"
[ "$status" -eq 2 ] || fail "check of a missing file: exit code $status, expected 2: $out"

run
[ "$status" -eq 0 ] || fail "format: exit code $status: $out"
echo "format: $out"
cmp -s "$repo/src/laid_out.cpp" "$fixture/laid_out.cpp.in" || fail "format changed the file laid out so"
cmp -s "$repo/src/untracked.cpp" "$fixture/misplaced.cpp.in" || fail "format changed an untracked file"
cmp -s "$repo/notes.txt" "$fixture/misplaced.cpp.in" || fail "format changed a file that is not C++"
! cmp -s "$repo/src/misplaced.cpp" "$fixture/misplaced.cpp.in" || fail "format left src/misplaced.cpp as it was"
grep -qF "int Twice(int* value) { return *value * 2; }" "$repo/src/misplaced.cpp" || fail "src/misplaced.cpp not laid out: $(cat "$repo/src/misplaced.cpp")"
run --check
[ "$status" -eq 0 ] || fail "check after format: exit code $status: $out"

finish "format check"
