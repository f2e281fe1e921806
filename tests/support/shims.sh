# shellcheck shell=bash
# Sourced by the shell tests that put fake commands ahead of the real ones on PATH, to see what a
# script runs (or that it runs nothing).

# record_shims DIR LOG [--pass] TOOL...: for each TOOL a command DIR/TOOL that appends its command
# line ("TOOL ARGS...", one a line) to LOG, then fails (exit code 1) having done nothing; with
# --pass it runs the TOOL found on PATH now, with the same arguments, instead.
record_shims() {
  local dir=$1 log=$2 pass=0 tool real
  shift 2
  if [ "${1:-}" = --pass ]; then
    pass=1
    shift
  fi
  mkdir -p "$dir"
  for tool in "$@"; do
    real=""
    [ "$pass" -eq 0 ] || real=$(command -v "$tool")
    {
      printf '#!/usr/bin/env bash\nprintf "%%s\\n" "%s $*" >>%q\n' "$tool" "$log"
      if [ -n "$real" ]; then printf 'exec %q "$@"\n' "$real"; else echo "exit 1"; fi
    } >"$dir/$tool"
    chmod +x "$dir/$tool"
  done
}
