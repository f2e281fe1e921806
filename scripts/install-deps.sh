#!/usr/bin/env bash
# Installs what the host, sanitizer and win32 builds, the style checks (clang-format, clang-tidy)
# and a signed release need on Debian. Safe to run again: it only asks apt for packages that are
# missing. Wine comes in both halves: wine32 runs the DLLs in a 32-bit prefix, wine64 beside it
# gives the 64-bit prefix in which they run under WoW64.
set -euo pipefail
usage="usage: scripts/install-deps.sh"
# shellcheck source-path=SCRIPTDIR source=lib/arguments.sh
. "$(dirname "$0")/lib/arguments.sh"
answer_help "$@" <<'HELP'
  installs the Debian packages the builds, the tests under Wine, the style checks and a signed release need
  (apt-get, as root or with sudo)
HELP
[ $# -eq 0 ] || refuse "unknown argument '$1'"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

need_i386=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  need_i386=1
fi

pkgs=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev llvm clang-format clang-tidy
  nlohmann-json3-dev libssl-dev python3
  openssl osslsigncode
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine wine32:i386 wine64
)

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ] || [ "$need_i386" -eq 1 ]; then
  $SUDO apt-get update -qq
  if [ "${#missing[@]}" -gt 0 ]; then
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi

# The posix-threads flavour: the tests and the Windows runner use std::thread. The shipped images
# link none of its threading runtime (cmake/GandrelDll.cmake).
if [ -x /usr/bin/i686-w64-mingw32-g++-posix ]; then :; else
  echo "i686-w64-mingw32-g++-posix missing after install" >&2; exit 1
fi
