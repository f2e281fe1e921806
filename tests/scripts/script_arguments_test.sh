#!/usr/bin/env bash
# What the scripts in scripts/ do with their arguments before any work: every one answers --help
# and -h with its usage on standard output, exit code 0; malformed arguments get one line on
# standard error with the usage, exit code 2; fuzz.sh names an unknown target and lists the known
# ones. None of them builds, installs or writes anything then: they run in a copy of the source,
# with every tool a build or an installation calls replaced by one that records the call and
# fails, and the copy must stay as it was.
#   script_arguments_test.sh SOURCE_DIR WORK_DIR
set -uo pipefail
src=$(cd "$1" && pwd)
work=$2
# shellcheck source-path=SCRIPTDIR source=../support/checks.sh
. "$src/tests/support/checks.sh"
# shellcheck source-path=SCRIPTDIR source=../support/shims.sh
. "$src/tests/support/shims.sh"

copy=$work/source
fresh_work "$copy"
for entry in "$src"/* "$src"/.[!.]*; do
  [ -e "$entry" ] || continue
  case "$(basename "$entry")" in build | .git) continue ;; esac
  cp -a "$entry" "$copy/"
done
calls=$work/calls.log
: >"$calls"
record_shims "$work/shims" "$calls" cmake ctest cpack ninja make apt-get apt dpkg dpkg-query sudo wine wineboot wineserver \
  openssl osslsigncode g++ gcc clang clang++ i686-w64-mingw32-g++-posix git clang-format clang-format-14 clang-tidy \
  clang-tidy-14
touch "$work/before"
sleep 1

# run SCRIPT ARGS...: the copy's script, output in $out and $err, exit code in $status.
run() {
  local script=$1
  shift
  (cd "$work" && PATH=$work/shims:$PATH timeout 60 bash "$copy/scripts/$script" "$@") >"$work/out" 2>"$work/err"
  status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

scripts=()
for f in "$copy"/scripts/*.sh; do scripts+=("$(basename "$f")"); done
[ "${#scripts[@]}" -ge 8 ] || fail "only ${#scripts[@]} scripts: ${scripts[*]}"
for s in "${scripts[@]}"; do
  for flag in --help -h; do
    run "$s" "$flag"
    [ "$status" -eq 0 ] || fail "$s $flag: exit code $status: $err"
    [[ $(head -n 1 <<<"$out") == "usage: scripts/$s"* ]] || fail "$s $flag: the first line is not its usage: $out"
    [ -z "$err" ] || fail "$s $flag: standard error: $err"
    echo "$s $flag: $(head -n 1 <<<"$out")"
  done
done

# Malformed arguments: script | arguments (space-separated) | what the one line says | whether
# it shows the usage too (a refusal of a value that is well formed but unusable need not)
cases=(
  "fuzz.sh|2 nosuchtarget|fuzz.sh: no fuzz target 'nosuchtarget'; the targets are:|yes"
  "fuzz.sh|2 hex_codec nosuch|fuzz.sh: no fuzz target 'nosuch'; the targets are:|yes"
  "fuzz.sh|0|fuzz.sh: SECONDS must be a whole number of seconds from 1, not '0'|no"
  "run.sh|--helpme|run.sh: unknown option '--helpme'|yes"
  "run.sh|one.json two.json||yes"
  "run.sh|nosuch.json|run.sh: cannot read the scenario nosuch.json|no"
  "test.sh|--all|test.sh: unknown argument '--all'|yes"
  "install-deps.sh|now|install-deps.sh: unknown argument 'now'|yes"
  "bench.sh|0|bench.sh: REPETITIONS must be a whole number from 1 to 9999, not '0'|yes"
  "bench.sh|nine|bench.sh: REPETITIONS must be a whole number from 1 to 9999, not 'nine'|yes"
  "bench.sh|2.5|bench.sh: REPETITIONS must be a whole number from 1 to 9999, not '2.5'|yes"
  "bench.sh|9 0|bench.sh: MIN_TIME_SECONDS must be a decimal number of seconds above 0, such as 0.2, not '0'|yes"
  "bench.sh|9 0.000|bench.sh: MIN_TIME_SECONDS must be a decimal number of seconds above 0, such as 0.2, not '0.000'|yes"
  "bench.sh|9 1s|bench.sh: MIN_TIME_SECONDS must be a decimal number of seconds above 0, such as 0.2, not '1s'|yes"
  "bench.sh|9 0.2 extra|bench.sh: too many arguments|yes"
  "release.sh|--sign|release.sh: unknown argument '--sign'|yes"
  "format.sh|--fix|format.sh: unknown option '--fix'|yes"
  "tidy.sh|--fix|tidy.sh: unknown option '--fix'|yes"
  "tidy.sh|-j 0|tidy.sh: -j takes a whole number from 1 to 999, not '0'|yes"
  "tidy.sh|--host|tidy.sh: --host needs a value|yes"
  "names.sh|--fix|names.sh: unknown option '--fix'|yes"
  "names.sh|--skip|names.sh: --skip needs a value|yes"
)
for c in "${cases[@]}"; do
  IFS='|' read -r s args text usage <<<"$c"
  # shellcheck disable=SC2086
  run "$s" $args
  [ "$status" -eq 2 ] || fail "$s $args: exit code $status, expected 2: $err"
  [ -z "$out" ] || fail "$s $args: standard output: $out"
  [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$s $args: expected one line on standard error: $err"
  [[ $err == *"$text"* ]] || fail "$s $args: the line does not say '$text': $err"
  [ "$usage" = no ] || [[ $err == *"usage: scripts/$s"* ]] || fail "$s $args: no usage in: $err"
  echo "$s $args: $err"
done

# fuzz.sh lists exactly the targets there are: one a fuzz_*.cpp.
run fuzz.sh 2 nosuchtarget
want=$(cd "$copy/tests/fuzz" && ls fuzz_*.cpp | sed -e 's/^fuzz_//' -e 's/\.cpp$//' | tr '\n' ' ')
[[ $err == *"the targets are: ${want% } ("* ]] || fail "fuzz.sh: the targets listed are not ($want): $err"
# run.sh --help is the usage, not a scenario named --help.
run run.sh --help
[[ $out$err != *"cannot read"* ]] || fail "run.sh --help read a scenario: $out$err"

[ ! -s "$calls" ] || fail "tools were called: $(sort -u "$calls" | tr '\n' ';')"
changed=$(find "$copy" -newer "$work/before" | head -n 5)
[ -z "$changed" ] || fail "the scripts wrote into the source: $changed"

finish "script arguments"
