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
