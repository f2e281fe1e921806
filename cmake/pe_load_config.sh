#!/usr/bin/env bash
# pe_load_config.sh NM FILE SYMBOLS: points FILE's optional header at its load configuration
# directory, the structure _load_config_used that SYMBOLS (the image before stripping, or its
# debug file) places. GNU ld does not fill that directory entry itself. The entry's size is 64,
# which the loaders of Windows XP and Server 2003 require and later ones accept.
set -euo pipefail
nm=$1 f=$2 symbols=$3
le32() { od -An -v -tu4 --endian=little -j "$1" -N 4 "$f" | tr -d ' '; }
put32() {
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($2 & 255)) $(($2 >> 8 & 255)) $(($2 >> 16 & 255)) $(($2 >> 24 & 255)))" |
    dd of="$f" bs=1 seek="$1" conv=notrunc status=none
}
vma=$("$nm" "$symbols" | awk '($3 == "__load_config_used" || $3 == "_load_config_used") && !v { v = $1 } END { print v }')
[ -n "$vma" ] || { echo "pe_load_config.sh: $symbols: no _load_config_used" >&2; exit 1; }
pe=$(le32 60)
[ "$(le32 "$pe")" = 17744 ] || { echo "pe_load_config.sh: $f: no PE signature" >&2; exit 1; }
opt=$((pe + 24))
[ "$(od -An -tu2 --endian=little -j "$opt" -N 2 "$f" | tr -d ' ')" = 267 ] ||
  { echo "pe_load_config.sh: $f: not a PE32 image" >&2; exit 1; }
base=$(le32 $((opt + 28)))
rva=$((16#$vma - base))
# Entry 10 of the data directories, which begin 96 bytes into the PE32 optional header.
put32 $((opt + 96 + 10 * 8)) "$rva"
put32 $((opt + 96 + 10 * 8 + 4)) 64
