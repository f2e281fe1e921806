# shellcheck shell=bash
# Sourced by the tests of the style checks that read a repository's tracked files (format.sh,
# names.sh): the test's SOURCE_DIR and WORK_DIR, the shell tests' checks, and $repo, a fresh
# folder under $work whose scripts/ holds the check under test; the test adds its fixtures and
# commit_fixtures "$repo".
#   . style_fixture.sh SOURCE_DIR WORK_DIR SCRIPT [DIR...]   (DIRs made under $repo)
src=$(cd "$1" && pwd)
work=$2
script=$3
shift 3
fixture=$src/tests/style/fixture
# shellcheck source=../support/checks.sh
. "$src/tests/support/checks.sh"
repo=$work/repo
fresh_work "$repo/scripts" "${@/#/$repo/}"
cp "$src/scripts/$script" "$repo/scripts/"
cp -r "$src/scripts/lib" "$repo/scripts/"

# run ARGS...: the check in the repository, from outside it; output in $out, exit code in $status.
run() {
  out=$(cd "$work" && bash "$repo/scripts/$script" "$@" 2>&1)
  status=$?
}
