#!/usr/bin/env bash
# Installs what the builds need, then builds and runs every test: the host build on the
# simulated Windows, the same under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# 32-bit Windows build with its tests under Wine; then clang-tidy over the library and the tools
# (scripts/tidy.sh), counted as one test. Ends with one line of totals.
set -uo pipefail
usage="usage: scripts/test.sh"
# shellcheck source-path=SCRIPTDIR source=lib/arguments.sh
. "$(dirname "$0")/lib/arguments.sh"
answer_help "$@" <<'HELP'
  builds the host, host-asan and win32 presets and runs their tests, then clang-tidy (scripts/tidy.sh);
  ends with one line of totals
HELP
[ $# -eq 0 ] || refuse "unknown argument '$1'"
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || { echo "dependency installation failed" >&2; exit 1; }

jobs=$(nproc 2>/dev/null || echo 2)
passed=0
failed=0
skipped=0
status=0
mkdir -p build
for preset in host host-asan win32; do
  echo "=== $preset: configure and build"
  if ! cmake --preset "$preset" >"build/$preset-configure.log" 2>&1; then
    cat "build/$preset-configure.log"; echo "=== $preset: configure failed"; status=1; continue
  fi
  if ! cmake --build --preset "$preset" -j "$jobs" >"build/$preset-build.log" 2>&1; then
    tail -n 60 "build/$preset-build.log"; echo "=== $preset: build failed"; status=1; continue
  fi
  echo "=== $preset: tests"
  ctest --preset "$preset" 2>&1 | tee "build/$preset-test.log"
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "build/$preset-test.log" | tail -n 1)
  if [ -z "$line" ]; then
    echo "=== $preset: no test summary"; status=1; continue
  fi
  f=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')
  t=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/')
  # Tests whose subject is not on this machine (attached keys, under Wine) ran and skipped.
  k=$(grep -cE '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "build/$preset-test.log" || true)
  passed=$((passed + t - f - k))
  failed=$((failed + f))
  skipped=$((skipped + k))
  [ "$f" -eq 0 ] || status=1
done
# clang-tidy over the library and the tools, as the host and the win32 builds compile them.
echo "=== style: clang-tidy"
if [ -f build/host/compile_commands.json ] && [ -f build/win32/compile_commands.json ]; then
  if bash scripts/tidy.sh --host build/host --win32 build/win32 2>&1 | tee build/tidy.log; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    status=1
  fi
else
  echo "=== style: clang-tidy needs the host and win32 builds configured"
  failed=$((failed + 1))
  status=1
fi
echo "totals: $passed passed, $skipped skipped, $failed failed"
exit $status
