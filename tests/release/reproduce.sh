#!/usr/bin/env bash
# Builds the win32 deliverables a second time, from a copy of the source in another folder into
# a new build folder (other paths, other lengths, a later time), and compares them and their
# debug files byte for byte with those of a first build.
#   reproduce.sh SOURCE_DIR FIRST_BUILD_DIR WORK_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
first=$(cd "$2" && pwd)
work=$3
files=(Gandrel.dll Tessary.dll gandrel-probe.exe Gandrel.dll.debug Tessary.dll.debug gandrel-probe.exe.debug)

rm -rf "$work"
copy="$work/second-checkout-of-the-source"
second="$work/second-build"
mkdir -p "$copy"
# The working tree as it is (tracked or not), without build folders and git metadata.
for entry in "$src"/* "$src"/.[!.]*; do
  [ -e "$entry" ] || continue
  case "$(basename "$entry")" in build|.git) continue ;; esac
  cp -a "$entry" "$copy/"
done

build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$first/CMakeCache.txt")
cmake -S "$copy" -B "$second" -G Ninja --toolchain "$copy/cmake/toolchain-i686-mingw.cmake" \
  -DCMAKE_BUILD_TYPE="${build_type:-Release}" -DGANDREL_BUILD_TESTS=OFF >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; echo "FAILED: second configure"; exit 1; }
if ! cmp -s "$first/generated/channel_fingerprint.txt" "$second/generated/channel_fingerprint.txt"; then
  echo "FAILED: the second build has other channel settings than the first (environment or cache differ)"
  exit 1
fi
cmake --build "$second" -j 4 --target Gandrel Tessary gandrel-probe >"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log"; echo "FAILED: second build"; exit 1; }

status=0
for f in "${files[@]}"; do
  a=$(sha256sum <"$first/bin/$f" | cut -d' ' -f1)
  b=$(sha256sum <"$second/bin/$f" | cut -d' ' -f1)
  if [ "$a" = "$b" ]; then
    echo "same $a  $f"
  else
    echo "FAILED: $f differs: $a (first) vs $b (second); first differing bytes:"
    cmp -l "$first/bin/$f" "$second/bin/$f" | head -n 5 || true
    status=1
  fi
done
[ "$status" -ne 0 ] || rm -rf "$work"
exit $status
