#!/usr/bin/env bash
# Runs clang-tidy, with the root's .clang-tidy, over the library (implement/code but the
# simulated Windows in platform/sim, and TestTool) and the tools (tools/), and fails on any
# finding. Each file is checked as a build compiles it: as the host build does (its
# compile_commands.json), and as the win32 build does, which is the only build of the Windows-only
# files (the DLLs' runtime pieces, gandrel-probe, gandrel-runner): those are read by clang for the
# i686-w64-mingw32 target with MinGW's own C++ headers.
set -uo pipefail
usage="usage: scripts/tidy.sh [--host DIR] [--win32 DIR] [-j N] [FILE...]"
# shellcheck source-path=SCRIPTDIR source=lib/arguments.sh
. "$(dirname "$0")/lib/arguments.sh"
help() {
  echo "$usage"
  echo "  runs clang-tidy (the root's .clang-tidy) over the library and the tools as the host and the win32"
  echo "  builds compile them, and fails on any finding; the builds need only be configured"
  echo "  --host DIR   the host build folder with compile_commands.json (default build/host)"
  echo "  --win32 DIR  the win32 build folder with compile_commands.json (default build/win32)"
  echo "  -j N         files checked at once (default: the processors, at most 6)"
  echo "  FILE...      check these files only, as each build named (or, none named, each build there is) compiles them"
  echo "  exit codes: 0 no finding, 1 findings or clang-tidy failed, 2 a malformed command line"
}
root=$(cd "$(dirname "$0")/.." && pwd)
host=$root/build/host
win32=$root/build/win32
hostGiven=0
win32Given=0
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 6 ] || jobs=6
files=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) help; exit 0 ;;
    --host | --win32 | -j)
      [ $# -ge 2 ] || refuse "$1 needs a value"
      case "$1" in
        --host) host=$2; hostGiven=1 ;;
        --win32) win32=$2; win32Given=1 ;;
        -j)
          [[ $2 =~ ^[1-9][0-9]{0,2}$ ]] || refuse "-j takes a whole number from 1 to 999, not '$2'"
          jobs=$2 ;;
      esac
      shift ;;
    --) shift; files+=("$@"); break ;;
    -*) refuse "unknown option '$1'" ;;
    *) files+=("$1") ;;
  esac
  shift
done

ct=${CLANG_TIDY:-}
if [ -z "$ct" ]; then
  if command -v clang-tidy-14 >/dev/null 2>&1; then ct=clang-tidy-14; else ct=clang-tidy; fi
fi
command -v "$ct" >/dev/null 2>&1 || { echo "tidy.sh: $ct not found: run scripts/install-deps.sh" >&2; exit 1; }
command -v python3 >/dev/null 2>&1 || { echo "tidy.sh: python3 not found: run scripts/install-deps.sh" >&2; exit 1; }

# The whole run needs both builds. Named files are checked as each build named compiles them, or
# when none is named, as each build in build/ does.
builds=()
for b in host win32; do
  dir=${!b}
  given=$([ "$b" = host ] && echo $hostGiven || echo $win32Given)
  if [ "${#files[@]}" -gt 0 ] && [ $((hostGiven + win32Given)) -gt 0 ] && [ "$given" -eq 0 ]; then continue; fi
  if [ -f "$dir/compile_commands.json" ]; then
    builds+=("$b=$(cd "$dir" && pwd)")
  elif [ "${#files[@]}" -eq 0 ] || [ "$given" -eq 1 ]; then
    echo "tidy.sh: no $dir/compile_commands.json: configure it first (cmake --preset $b)" >&2
    exit 1
  fi
done

# plural N WORD: "N WORD" or "N WORDs".
plural() { if [ "$1" -eq 1 ]; then echo "$1 $2"; else echo "$1 $2s"; fi; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The jobs, one a line: BUILD<tab>FILE (absolute). Only C and C++ sources; a named file that no
# build compiles is refused.
if ! python3 - "$root" "$work/jobs" "${builds[@]}" -- "${files[@]}" <<'EOF'; then exit 1; fi
import json, os, sys
root, out = sys.argv[1], sys.argv[2]
rest = sys.argv[3:]
sep = rest.index("--")
builds = [b.split("=", 1) for b in rest[:sep]]
named = [os.path.abspath(f) for f in rest[sep + 1:]]

def in_scope(path):
    rel = os.path.relpath(path, root)
    if not rel.endswith((".cpp", ".c")):
        return False
    if rel.startswith("implement/code/platform/sim/"):
        return False
    return rel.startswith(("implement/code/", "TestTool/", "tools/"))

jobs = []
seen_any = set()
for name, folder in builds:
    with open(os.path.join(folder, "compile_commands.json")) as f:
        db = json.load(f)
    seen = set()
    for entry in db:
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        if path in seen:
            continue  # one check a file and build (a file built into two targets is read alike)
        if (path in named) if named else in_scope(path):
            seen.add(path)
            jobs.append((name, path))
    seen_any |= seen
missing = [f for f in named if f not in seen_any]
if missing:
    for f in missing:
        print("tidy.sh: no build given compiles " + f, file=sys.stderr)
    sys.exit(1)
if not jobs:
    print("tidy.sh: nothing to check", file=sys.stderr)
    sys.exit(1)
with open(out, "w") as f:
    for name, path in jobs:
        f.write(name + "\t" + path + "\n")
EOF

# The target, MinGW's sysroot (its C headers, and none of this machine's in /usr/include) and
# its C++ headers, all as its compiler names them: clang does not find the C++ library of a GCC
# whose version folder is named "12-posix".
: >"$work/win32.args"
if grep -q '^win32' "$work/jobs"; then
  mingw=${MINGW_CXX:-i686-w64-mingw32-g++-posix}
  command -v "$mingw" >/dev/null 2>&1 || { echo "tidy.sh: $mingw not found: run scripts/install-deps.sh" >&2; exit 1; }
  mapfile -t searched < <("$mingw" -x c++ -E -v - </dev/null 2>&1 |
    sed -n '/^#include <...> search starts here:/,/^End of search list/p' | sed -n -E 's/^ +(\/.*)$/\1/p')
  sysroot=""
  cxx=()
  for d in "${searched[@]}"; do
    d=$(realpath -m "$d")
    case "$d" in
      */include/c++*) cxx+=("--extra-arg=-isystem$d") ;;
      */i686-w64-mingw32/include) sysroot=${d%/include} ;;
    esac
  done
  if [ -z "$sysroot" ] || [ "${#cxx[@]}" -eq 0 ]; then
    echo "tidy.sh: $mingw names no sysroot or no C++ header folder" >&2
    exit 1
  fi
  printf '%s\n' --extra-arg-before=--target=i686-w64-mingw32 "--extra-arg-before=--sysroot=$sysroot" --extra-arg=-nostdinc++ \
    "${cxx[@]}" >"$work/win32.args"
fi

# One clang-tidy a file; each writes its own report, so that parallel runs do not interleave.
hostDir=$(for b in "${builds[@]}"; do [ "${b%%=*}" = host ] && echo "${b#*=}"; done)
win32Dir=$(for b in "${builds[@]}"; do [ "${b%%=*}" = win32 ] && echo "${b#*=}"; done)
config=$root/.clang-tidy
export ct config work hostDir win32Dir
check_one() {
  local build=${1%%$'\t'*} file=${1#*$'\t'} dir=$hostDir extra=() report
  if [ "$build" = win32 ]; then
    dir=$win32Dir
    mapfile -t extra <"$work/win32.args"
  fi
  report=$work/$(printf '%s' "$1" | md5sum | cut -c1-16)
  if "$ct" -p "$dir" --config-file="$config" --quiet --warnings-as-errors='*' "${extra[@]}" "$file" >"$report.out" \
    2>"$report.err"; then
    printf 'ok\t%s\n' "$1" >"$report.verdict"
  else
    printf 'failed\t%s\n' "$1" >"$report.verdict"
  fi
}
export -f check_one
start=$(date +%s)
xargs -d '\n' -P "$jobs" -I{} bash -c 'check_one "$1"' _ {} <"$work/jobs"
elapsed=$(($(date +%s) - start))

checked=$(cat "$work"/*.verdict 2>/dev/null | wc -l)
total=$(wc -l <"$work/jobs")
failedRuns=$(cat "$work"/*.verdict 2>/dev/null | grep -c '^failed' || true)
# The findings, once each (a header's finding comes from every file that includes it).
findings=$(cat "$work"/*.out 2>/dev/null | grep -E '^[^ ].*:[0-9]+:[0-9]+: (warning|error): ' | sed "s#^$root/##" | sort -u)
if [ -n "$findings" ]; then
  echo "$findings"
  n=$(echo "$findings" | wc -l)
  nFiles=$(echo "$findings" | cut -d: -f1 | sort -u | wc -l)
  echo "tidy.sh: $(plural "$n" finding) in $(plural "$nFiles" file) ($(plural "$total" check), ${elapsed}s)"
  exit 1
fi
if [ "$failedRuns" -gt 0 ] || [ "$checked" -ne "$total" ]; then
  for v in "$work"/*.verdict; do
    IFS=$'\t' read -r verdict build file <"$v"
    [ "$verdict" = failed ] || continue
    echo "tidy.sh: clang-tidy failed on $file (as the $build build compiles it):"
    tail -n 20 "${v%.verdict}.err"
  done
  echo "tidy.sh: clang-tidy failed in $failedRuns of $total checks ($checked ran)"
  exit 1
fi
echo "tidy.sh: no findings in $(plural "$total" check) ($(grep -c '^host' "$work/jobs" || true) as the host build compiles" \
  "the files, $(grep -c '^win32' "$work/jobs" || true) as the win32 build does; ${elapsed}s)"
exit 0
