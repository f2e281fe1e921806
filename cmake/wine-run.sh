#!/usr/bin/env bash
# Runs a Windows program under Wine in a private 32-bit prefix beside the build, created on
# first use. Concurrent callers share one prefix; the first one boots it under a lock.
set -euo pipefail
exe="$1"; shift
build_dir="${GANDREL_WINE_BUILD_DIR:-}"
if [ -z "$build_dir" ]; then
  d=$(cd "$(dirname "$exe")" && pwd)
  while [ "$d" != "/" ] && [ ! -f "$d/CMakeCache.txt" ]; do d=$(dirname "$d"); done
  [ -f "$d/CMakeCache.txt" ] || d=$(cd "$(dirname "$exe")" && pwd)
  build_dir="$d"
fi
export WINEPREFIX="${WINEPREFIX:-$build_dir/wineprefix}"
# Wine takes only an absolute prefix path; one typed relative is taken from the current folder.
case "$WINEPREFIX" in /*) ;; *) WINEPREFIX="$PWD/$WINEPREFIX" ;; esac
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ ! -f "$WINEPREFIX/.gandrel-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/.gandrel-ready" ]; then
    wineboot -i >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.gandrel-ready"
  fi
  flock -u 9
  exec 9>&-
fi
exec wine "$exe" "$@"
