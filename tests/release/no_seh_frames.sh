#!/usr/bin/env bash
# Checks that the images marked NO_SEH really have no structured exception handlers. On 32-bit
# Windows a function takes part in SEH by linking a record into the chain at %fs:0 (the TEB's
# first field), and code built by a Microsoft compiler does it through the runtime's frame
# handlers. So: no code may touch %fs other than reading a fixed TEB field past the chain (the
# CRT start-up reads the TEB's own address at %fs:0x18 and then its StackBase), and no image
# may import a frame handler or the unwinder such a handler calls.
#   no_seh_frames.sh OBJDUMP FILE...                    every FILE clean, else "FAILED:" lines
#   no_seh_frames.sh --expect-frames OBJDUMP FILE       FILE must be reported (the self-test)
set -uo pipefail
expect=0
if [ "${1:-}" = --expect-frames ]; then expect=1; shift; fi
objdump=$1
shift
findings=0
for f in "$@"; do
  [ -f "$f" ] || { echo "FAILED: $f missing"; findings=$((findings + 1)); continue; }
  # Every instruction with an %fs operand, but plain reads of %fs:<nonzero constant>.
  bad=$("$objdump" -d "$f" | grep -F '%fs:' | grep -vE $'\tmov +%fs:0x[0-9a-f]*[1-9a-f][0-9a-f]*,%e[a-z]{2}$')
  # The linker puts the C++ exception tables (.gcc_except_table) into .text as well: data that a
  # linear disassembly reads as instructions. Where the file's debug information is beside it,
  # what lies inside those tables is not code and is left out.
  if [ -n "$bad" ] && [ -f "$f.debug" ]; then
    nm=${objdump%objdump}nm
    tables=$("$nm" -n "$f.debug" 2>/dev/null | awk '{ if (t != "") { print t, $1; t = "" } if ($3 == ".gcc_except_table") t = $1 }')
    bad=$(awk -v tables="$tables" 'BEGIN { n = split(tables, r, /[ \n]/) }
      { a = sprintf("%08s", substr($1, 1, index($1, ":") - 1)); gsub(/ /, "0", a); inside = 0
        for (i = 1; i < n; i += 2) if (a >= r[i] && a < r[i + 1]) inside = 1
        if (!inside) print }' <<<"$bad")
  fi
  if [ -n "$bad" ]; then
    while IFS= read -r line; do echo "seh: $(basename "$f"): the handler chain at %fs may be touched: $line"; done <<<"$bad"
    findings=$((findings + 1))
  fi
  handlers=$("$objdump" -p "$f" | grep -oE '\b(_except_handler[0-9]*(_common)?|__CxxFrameHandler[0-9]*|RtlUnwind|_global_unwind2|_local_unwind[0-9]*|__C_specific_handler)\b' | sort -u)
  if [ -n "$handlers" ]; then
    echo "seh: $(basename "$f"): imports SEH frame handlers: $(echo $handlers)"
    findings=$((findings + 1))
  fi
  [ -n "$bad$handlers" ] || echo "ok $(basename "$f"): no SEH frames"
done
if [ "$expect" -eq 1 ]; then
  [ "$findings" -gt 0 ] || { echo "FAILED: $* registers a handler, and the check did not see it"; exit 1; }
  echo "the fixture's handler is seen"
  exit 0
fi
[ "$findings" -eq 0 ] || { echo "FAILED: $findings images with SEH frames: linking them with --no-seh would be wrong"; exit 1; }
