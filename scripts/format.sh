#!/usr/bin/env bash
# Lays out the C and C++ files as .clang-format says: the tracked ones (git ls-files), or the
# files named. With --check it changes nothing and names each file whose layout differs.
set -uo pipefail
usage="usage: scripts/format.sh [--check] [FILE...]"
# shellcheck source-path=SCRIPTDIR source=lib/arguments.sh
. "$(dirname "$0")/lib/arguments.sh"
help() {
  echo "$usage"
  echo "  applies clang-format, with the root's .clang-format, to the tracked *.cpp, *.h and *.c files"
  echo "  (git ls-files), or to the FILEs named"
  echo "  --check  change nothing: name each file that is not laid out so, and exit 1 if there is one"
  echo "  exit codes: 0 done (or every file laid out so), 1 files not laid out so or clang-format failed,"
  echo "  2 a malformed command line"
}
check=0
files=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) help; exit 0 ;;
    --check) check=1 ;;
    --) shift; files+=("$@"); break ;;
    -*) refuse "unknown option '$1'" ;;
    *) files+=("$1") ;;
  esac
  shift
done

root=$(cd "$(dirname "$0")/.." && pwd)
style="$root/.clang-format"
# The layout is clang-format 14's (Debian 12's clang-format); another version lays some
# constructs out otherwise.
cf=${CLANG_FORMAT:-}
if [ -z "$cf" ]; then
  if command -v clang-format-14 >/dev/null 2>&1; then cf=clang-format-14; else cf=clang-format; fi
fi
if ! command -v "$cf" >/dev/null 2>&1; then
  echo "format.sh: $cf not found: run scripts/install-deps.sh" >&2
  exit 1
fi

if [ "${#files[@]}" -eq 0 ]; then
  cd "$root" || exit 1
  if ! mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c'); then
    echo "format.sh: git ls-files failed in $root" >&2
    exit 1
  fi
  if [ "${#files[@]}" -eq 0 ]; then
    echo "format.sh: no tracked C or C++ files in $root" >&2
    exit 1
  fi
fi
for f in "${files[@]}"; do
  [ -f "$f" ] || { echo "format.sh: no such file: $f" >&2; exit 2; }
done

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 6 ] || jobs=6
log=$(mktemp)
trap 'rm -f "$log"' EXIT

if [ "$check" -eq 0 ]; then
  # clang-format does not always settle in one pass (a table whose trailing comment it wraps is
  # laid out again the next time): passes are made until none changes anything.
  todo=("${files[@]}")
  for pass in 1 2 3; do
    printf '%s\0' "${todo[@]}" | xargs -0 -P "$jobs" -n 16 "$cf" -i --style="file:$style" 2>"$log"
    rc=$?
    if [ "$rc" -ne 0 ]; then
      cat "$log" >&2
      echo "format.sh: clang-format failed" >&2
      exit 1
    fi
    mapfile -t todo < <(printf '%s\0' "${todo[@]}" | xargs -0 -n 64 "$cf" --dry-run --Werror --style="file:$style" 2>&1 |
      sed -n -E 's/^(.+):[0-9]+:[0-9]+: error: code should be clang-formatted.*/\1/p' | sort -u)
    [ "${#todo[@]}" -gt 0 ] || break
  done
  if [ "${#todo[@]}" -gt 0 ]; then
    echo "format.sh: clang-format does not settle on: ${todo[*]}" >&2
    exit 1
  fi
  echo "format.sh: ${#files[@]} files laid out by $("$cf" --version | head -n 1) ($pass $([ "$pass" -eq 1 ] && echo pass || echo passes))"
  exit 0
fi

# One process after another: the report is read from its output, which parallel ones would interleave.
printf '%s\0' "${files[@]}" | xargs -0 -n 64 "$cf" --dry-run --Werror --style="file:$style" 2>"$log"
rc=$?
# One line a file, with the first place that differs and how many places do.
mapfile -t bad < <(sed -n -E 's/^(.+):([0-9]+):([0-9]+): error: code should be clang-formatted.*/\1:\2/p' "$log" |
  awk -F: '{ n = $NF; f = substr($0, 1, length($0) - length(n) - 1); if (!(f in first)) { first[f] = n; order[++k] = f } count[f]++ }
           END { for (i = 1; i <= k; i++) { c = count[order[i]]; printf "%s (line %s; %d %s)\n", order[i], first[order[i]], c, c == 1 ? "place" : "places" } }' |
  sort)
if [ "${#bad[@]}" -gt 0 ]; then
  for b in "${bad[@]}"; do echo "not formatted: $b"; done
  echo "format.sh: ${#bad[@]} of ${#files[@]} files are not laid out as .clang-format says; scripts/format.sh lays them out"
  exit 1
fi
if [ "$rc" -ne 0 ]; then
  cat "$log" >&2
  echo "format.sh: clang-format failed" >&2
  exit 1
fi
echo "format.sh: all ${#files[@]} files are laid out as .clang-format says"
exit 0
