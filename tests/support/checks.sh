# shellcheck shell=bash disable=SC2154  # $work is the sourcing test's
# Sourced by the shell tests. A check that fails says so on a line of its own beginning
# "FAILED:" (CTest's FAIL_REGULAR_EXPRESSION) and the test goes on, so that one run names every
# fault; the test's folder is $work, which the caller sets before sourcing.
failures=0

# fail TEXT...: one failed check.
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# fresh_work [DIR...]: $work emptied of an earlier run's files, and the folders named made.
fresh_work() {
  rm -rf "$work"
  mkdir -p "$work" "$@"
}

# commit_fixtures REPO: the files in REPO made one commit of a new git repository, as the
# checks that read tracked files need; the test ends at once when it cannot be made.
commit_fixtures() {
  git -C "$1" init -q && git -C "$1" add -A &&
    git -C "$1" -c user.name=fixture -c user.email=fixture@invalid commit -q -m fixtures ||
    { echo "FAILED: the fixture repository could not be made"; exit 1; }
}

# finish NAME: the last line of the test and its exit code. A passed test leaves no folder
# behind; a failed one keeps $work for a look at what it wrote.
finish() {
  if [ "$failures" -eq 0 ]; then
    echo "$1: all checks passed"
    rm -rf "$work"
    exit 0
  fi
  echo "$1: $failures checks failed"
  exit 1
}
