#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix beside the build, created on first use.
# Concurrent callers share one prefix; the first one boots it under a lock.
#
# The prefix's kind: a prefix that exists keeps the kind Wine made it with (32-bit, or 64-bit
# where the 32-bit programs run under WoW64); a new one is 32-bit unless WINEARCH=win64 says
# otherwise. A WINEARCH the caller set is passed on as it is, so Wine refuses a prefix of the other
# kind and says why; so does every other refusal of Wine's, on standard error, with exit code 1.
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
if [ -z "${WINEARCH:-}" ]; then
  # Wine notes the kind near the top of the prefix's registry ("#arch=win64").
  kind=$(head -n 8 "$WINEPREFIX/system.reg" 2>/dev/null | sed -n 's/^#arch=\(win32\|win64\)\r\{0,1\}$/\1/p' || true)
  export WINEARCH="${kind:-win32}"
fi
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ ! -f "$WINEPREFIX/.gandrel-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/.gandrel-ready" ]; then
    # Quiet when it works; when Wine refuses the prefix, its own lines are the reason.
    if ! boot=$(wineboot -i 2>&1); then
      printf '%s\n' "$boot" | grep -v '^$' >&2 || true
      exit 1
    fi
    wineserver -w
    touch "$WINEPREFIX/.gandrel-ready"
  fi
  flock -u 9
  exec 9>&-
fi
exec wine "$exe" "$@"
