#!/usr/bin/env bash
# pe_signable.sh FILE: pads a PE image with zeros to a multiple of 8 bytes and writes its PE
# checksum, as an Authenticode signer leaves them. Signing appends the certificate table at an
# 8-byte boundary and rewrites the checksum; removing the signature cuts the table off and
# computes the checksum again. An image already in that form comes back byte for byte, so a
# signed release can be compared with a rebuild once its signature is removed.
set -euo pipefail
f=$1
size=$(stat -c %s "$f")
pad=$(((8 - size % 8) % 8))
if [ "$pad" -gt 0 ]; then
  head -c "$pad" /dev/zero >>"$f"
  size=$((size + pad))
fi
le32() { od -An -v -tu4 --endian=little -j "$1" -N 4 "$f" | tr -d ' '; }
put32() {
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($2 & 255)) $(($2 >> 8 & 255)) $(($2 >> 16 & 255)) $(($2 >> 24 & 255)))" |
    dd of="$f" bs=1 seek="$1" conv=notrunc status=none
}
pe=$(le32 60)
[ "$(le32 "$pe")" = 17744 ] || { echo "pe_signable.sh: $f: no PE signature" >&2; exit 1; }
# CheckSum is at 64 in the optional header, after the signature (4) and the file header (20).
at=$((pe + 88))
put32 "$at" 0
# The sum of the file's 16-bit words (the checksum counted as 0), its carries folded back into
# 16 bits, plus the file's length.
sum=$(od -An -v -tu2 --endian=little -w2 "$f" | awk '{ s += $1 } END { printf "%.0f", s }')
while [ "$sum" -gt 65535 ]; do sum=$(((sum & 65535) + (sum >> 16))); done
put32 "$at" $((sum + size))
