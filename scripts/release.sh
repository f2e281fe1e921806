#!/usr/bin/env bash
# Builds the 32-bit Windows release in a new build folder, runs the tests of the shipped files
# on exactly those files under Wine, and packages them with CPack:
#   Gandrel-<version>-win32.zip        Gandrel.dll, Tessary.dll, gandrel-probe.exe, README.md,
#                                      BUILDINFO, SHA256SUMS
#   Gandrel-<version>-win32-debug.zip  the separate debug files, SHA256SUMS-debug
# The secure channel's settings come from the environment variables GANDREL_CHANNEL_KEY and
# GANDREL_CHANNEL_BLOCK (16 hex digits each) and nowhere else: a command line is visible to
# every user of the machine, so none that this script runs carries them. --test-settings builds
# with the public test values instead, and the package names say so.
# With GANDREL_SIGN_PKCS12 naming a PKCS#12 file (certificate with code-signing use and its key;
# password in GANDREL_SIGN_PASSWORD), the DLLs and the probe are signed with Authenticode
# (SHA-256) before they are tested and packaged; GANDREL_SIGN_TIMESTAMP_URL adds an RFC 3161
# time stamp from that server, GANDREL_SIGN_URL the product page the signature names. The
# password reaches openssl and osslsigncode through a file descriptor, never a command line,
# and no other process inherits it.
set -euo pipefail
usage="usage: scripts/release.sh [--test-settings] [--build-dir DIR]"
refuse() {
  echo "release.sh: $*" >&2
  exit 2
}

test_settings=0
build_dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --test-settings) test_settings=1 ;;
    --build-dir)
      if [ $# -lt 2 ] || [ -z "$2" ]; then refuse "--build-dir needs a folder ($usage)"; fi
      build_dir=$2
      shift ;;
    --build-dir=?*) build_dir=${1#--build-dir=} ;;
    -h | --help) echo "$usage"; exit 0 ;;
    *) refuse "unknown argument '$1' ($usage)" ;;
  esac
  shift
done

# The settings are checked here with shell built-ins only, so no process sees them either.
test_key=0123456789ABCDEF
test_block=FEDCBA9876543210
both="GANDREL_CHANNEL_KEY and GANDREL_CHANNEL_BLOCK"
if [ "$test_settings" -eq 1 ]; then
  if [ -n "${GANDREL_CHANNEL_KEY+set}" ] || [ -n "${GANDREL_CHANNEL_BLOCK+set}" ]; then
    refuse "--test-settings builds with the public test values: unset $both, or drop --test-settings"
  fi
else
  key=${GANDREL_CHANNEL_KEY:-}
  block=${GANDREL_CHANNEL_BLOCK:-}
  if [ -z "$key" ] || [ -z "$block" ]; then
    refuse "set $both in the environment (16 hex digits each), or pass --test-settings for a package marked as built with the public test values"
  fi
  hex16='^[0-9A-Fa-f]{16}$'
  if ! [[ $key =~ $hex16 ]] || ! [[ $block =~ $hex16 ]]; then
    refuse "$both must be 16 hex digits each"
  fi
  if [ "${key^^}" = "$test_key" ] || [ "${block^^}" = "$test_block" ]; then
    refuse "$both must not be the public test values (--test-settings makes a package marked as built with them)"
  fi
  unset key block
fi

# Signing: everything about the PKCS#12 is checked before anything is built.
sign=0
if [ -n "${GANDREL_SIGN_PKCS12:-}" ]; then
  sign=1
  pkcs12=$GANDREL_SIGN_PKCS12
  case "$pkcs12" in /*) ;; *) pkcs12=$PWD/$pkcs12 ;; esac
  [ -f "$pkcs12" ] && [ -r "$pkcs12" ] || refuse "GANDREL_SIGN_PKCS12 names no readable file: $GANDREL_SIGN_PKCS12"
  [ -n "${GANDREL_SIGN_PASSWORD+set}" ] || refuse "set GANDREL_SIGN_PASSWORD (empty for a GANDREL_SIGN_PKCS12 without a password)"
  sign_password=$GANDREL_SIGN_PASSWORD
  unset GANDREL_SIGN_PASSWORD
  timestamp_url=${GANDREL_SIGN_TIMESTAMP_URL:-}
  for tool in openssl osslsigncode; do
    command -v "$tool" >/dev/null 2>&1 || refuse "GANDREL_SIGN_PKCS12 is set, but $tool is missing (scripts/install-deps.sh installs it)"
  done
  # The empty password of a PKCS#12 without one is given as such: openssl and osslsigncode both
  # read an empty descriptor as an error, and an empty password is no secret to keep off a
  # command line.
  if [ -n "$sign_password" ]; then
    passin=(-passin fd:3)
    sign_pass=(-readpass /dev/fd/3)
  else
    passin=(-passin pass:)
    sign_pass=()
  fi
  # pkcs12_out ARGS...: the PKCS#12 read with the password from descriptor 3; PKCS#12 files of
  # older tools use algorithms that OpenSSL 3 reads only with -legacy.
  pkcs12_out() {
    openssl pkcs12 -in "$pkcs12" "${passin[@]}" "$@" 3< <(printf '%s' "$sign_password") 2>/dev/null ||
      openssl pkcs12 -legacy -in "$pkcs12" "${passin[@]}" "$@" 3< <(printf '%s' "$sign_password") 2>/dev/null
  }
  if ! pkcs12_out -noout; then
    refuse "GANDREL_SIGN_PKCS12 cannot be read with GANDREL_SIGN_PASSWORD: not a PKCS#12 file, or the wrong password"
  fi
  certificate=$(pkcs12_out -nokeys -clcerts) && signer=$(openssl x509 -noout -subject -nameopt RFC2253 <<<"$certificate" 2>/dev/null) ||
    refuse "GANDREL_SIGN_PKCS12 holds no certificate of its key"
  signer=${signer#subject=}
  pkcs12_out -nocerts -nodes | grep -q "PRIVATE KEY" || refuse "GANDREL_SIGN_PKCS12 holds no private key"
  # Windows accepts an Authenticode signer only with the code-signing extended key usage.
  openssl x509 -noout -ext extendedKeyUsage <<<"$certificate" 2>/dev/null | tail -n +2 | grep -qE '(^|[ ,])Code Signing(,|$)' ||
    refuse "GANDREL_SIGN_PKCS12: the certificate is not for code signing (its extended key usage lacks Code Signing)"
  # A signature made outside the certificate's validity does not verify.
  not_before=$(openssl x509 -noout -startdate <<<"$certificate" 2>/dev/null) && not_before=${not_before#notBefore=} &&
    not_after=$(openssl x509 -noout -enddate <<<"$certificate" 2>/dev/null) && not_after=${not_after#notAfter=} &&
    valid_from=$(date -u -d "$not_before" +%s) && valid_to=$(date -u -d "$not_after" +%s) ||
    refuse "GANDREL_SIGN_PKCS12: the certificate's dates cannot be read"
  now=$(date -u +%s)
  if [ "$now" -lt "$valid_from" ]; then
    refuse "GANDREL_SIGN_PKCS12: the certificate is not valid yet: valid from $not_before to $not_after"
  fi
  if [ "$now" -gt "$valid_to" ]; then
    refuse "GANDREL_SIGN_PKCS12: the certificate has expired: valid from $not_before to $not_after"
  fi
  unset certificate
fi

case "$build_dir" in
  "" | /*) ;;
  *) build_dir=$PWD/$build_dir ;;
esac
cd "$(dirname "$0")/.."
root=$PWD
# A release a vendor can read about: CHANGELOG.md has a heading "## VERSION" (or "## VERSION -
# DATE") for the version the build gives the files (the project's, in CMakeLists.txt).
version=$(sed -nE 's/^project\(Gandrel VERSION ([0-9]+(\.[0-9]+){1,3})( .*)?\)$/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release.sh: CMakeLists.txt names no project version" >&2; exit 1; }
version_re=${version//./\\.}
[ -f CHANGELOG.md ] || refuse "there is no CHANGELOG.md: it must name version $version with a heading '## $version'"
tr -d '\r' <CHANGELOG.md | grep -qE "^## $version_re( - .*[^ ].*)?\$" ||
  refuse "CHANGELOG.md does not name version $version: add a heading '## $version' (or '## $version - DATE') with what changed"
commit=$(git rev-parse --verify HEAD 2>/dev/null) || { echo "release.sh: not a git checkout: a release names its source commit" >&2; exit 1; }
changes=""
if [ -n "$(git status --porcelain --untracked-files=normal 2>/dev/null)" ]; then
  changes=" with uncommitted changes: not reproducible from the commit alone"
  echo "release.sh: warning: the working tree has uncommitted changes" >&2
fi
# File dates in the packages: the commit's, not the build's.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct HEAD)}

# A new folder for every release: only a clean build is reproducible. A folder is emptied only
# when an earlier run of this script made it.
build_dir=${build_dir:-$root/build/release}
mkdir -p "$(dirname "$build_dir")"
build_dir=$(cd "$(dirname "$build_dir")" && pwd)/$(basename "$build_dir")
if [ -e "$build_dir" ]; then
  [ -f "$build_dir/.gandrel-release" ] || { echo "release.sh: $build_dir exists and is not a release folder of this script" >&2; exit 1; }
  rm -rf "$build_dir"
fi
# The build folder holds the settings (generated header, objects): for its owner's eyes only.
umask 077
mkdir -p "$build_dir"
touch "$build_dir/.gandrel-release"

bash scripts/install-deps.sh >"$build_dir/install-deps.log" 2>&1 ||
  { cat "$build_dir/install-deps.log" >&2; echo "release.sh: dependency installation failed" >&2; exit 1; }

step() { echo "=== $*"; }
run_logged() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "release.sh: failed: $* (log: $log)" >&2
    exit 1
  fi
}

step "configure $build_dir"
run_logged "$build_dir/configure.log" cmake --preset win32 -B "$build_dir" -DGANDREL_RELEASE=ON
read -r fingerprint kind <"$build_dir/generated/channel_fingerprint.txt"
want_kind=own
[ "$test_settings" -eq 0 ] || want_kind="test"
[ "$kind" = "$want_kind" ] || { echo "release.sh: the build took the $kind channel settings, expected $want_kind" >&2; exit 1; }
package=$(cat "$build_dir/release/package_name.txt")
[ "$(cat "$build_dir/release/version.txt")" = "$version" ] ||
  { echo "release.sh: the build's version $(cat "$build_dir/release/version.txt") is not CMakeLists.txt's $version" >&2; exit 1; }

step "build"
run_logged "$build_dir/build.log" cmake --build "$build_dir" -j 8

bin=$build_dir/bin
shipped=(Gandrel.dll Tessary.dll gandrel-probe.exe)
# The unsigned images as the build made them: a rebuild is compared with these, and so with a
# signed file once its signature is removed.
unsigned=$build_dir/release/unsigned
mkdir -p "$unsigned"
for f in "${shipped[@]}"; do cp "$bin/$f" "$unsigned/"; done
if [ "$sign" -eq 1 ]; then
  step "sign ${shipped[*]}"
  # The description and URL Windows shows for the signature: the product's name, as its
  # VERSIONINFO gives it, and the product's page from GANDREL_SIGN_URL.
  sign_args=(-pkcs12 "$pkcs12" "${sign_pass[@]}" -h sha256 -n "VEze update support")
  [ -z "${GANDREL_SIGN_URL:-}" ] || sign_args+=(-i "$GANDREL_SIGN_URL")
  [ -z "$timestamp_url" ] || sign_args+=(-ts "$timestamp_url")
  for f in "${shipped[@]}"; do
    run_logged "$build_dir/sign-$f.log" osslsigncode sign "${sign_args[@]}" -in "$unsigned/$f" -out "$bin/$f.signed" \
      3< <(printf '%s' "$sign_password")
    mv -f "$bin/$f.signed" "$bin/$f"
    case "$f" in *.dll) cmake -DFILE="$bin/$f" -P cmake/write_sha256.cmake ;; esac
  done
  unset sign_password
fi

step "tests of the shipped files (ctest -L deliverable)"
if ! ctest --test-dir "$build_dir" -L deliverable --output-on-failure -j 4 >"$build_dir/test.log" 2>&1; then
  cat "$build_dir/test.log" >&2
  echo "release.sh: the tests of the shipped files failed (log: $build_dir/test.log)" >&2
  exit 1
fi
tests_line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$build_dir/test.log" | tail -n 1)
echo "$tests_line"

step "package $package"
runtime=$build_dir/release/runtime
debug=$build_dir/release/debug
mkdir -p "$runtime" "$debug"
for f in "${shipped[@]}"; do
  cp "$bin/$f" "$runtime/"
  cp "$bin/$f.debug" "$debug/"
done
cp README.md "$runtime/"

first_line() { "$@" 2>/dev/null | head -n 1 || true; }
package_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo "not from a Debian package"; }
{ read -r cxx; read -r ld_path; } <"$build_dir/release/toolchain.txt"
if [ "$kind" = test ]; then
  kind_text="the public TEST values: keys made for real settings do not talk to these DLLs"
else
  kind_text="own values (not the test values)"
fi
cat >"$runtime/BUILDINFO" <<INFO
package: $package
version: $(cat "$build_dir/release/version.txt")
source commit: $commit$changes
source date (SOURCE_DATE_EPOCH): $SOURCE_DATE_EPOCH ($(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC'))
compiler: $(first_line "$cxx" --version) ($cxx, Debian package g++-mingw-w64-i686-posix $(package_version g++-mingw-w64-i686-posix))
linker: $(first_line "$ld_path" --version) (Debian package binutils-mingw-w64-i686 $(package_version binutils-mingw-w64-i686))
cmake: $(first_line cmake --version)
wine (tests): $(first_line wine --version)
tests: $tests_line (ctest -L deliverable, on these files)
channel settings fingerprint: $fingerprint, $kind_text
  (the first 16 hex digits of SHA-256 over the text "gandrel-channel-settings-v1", a line feed,
  GANDREL_CHANNEL_KEY in upper case, a line feed, GANDREL_CHANNEL_BLOCK in upper case, a line
  feed: builds with equal fingerprints share the settings)
INFO
if [ "$sign" -eq 1 ]; then
  {
    echo "signature: Authenticode, SHA-256, by $signer$([ -z "$timestamp_url" ] || echo ", time stamp from $timestamp_url")"
    echo "  (SHA256SUMS lists the signed files; a rebuild gives the unsigned images below, which"
    echo "  osslsigncode remove-signature gives back from the signed files)"
    for f in "${shipped[@]}"; do
      echo "unsigned image: $(sha256sum <"$unsigned/$f" | cut -d' ' -f1)  $f"
    done
  } >>"$runtime/BUILDINFO"
else
  echo "signature: none (unsigned release: GANDREL_SIGN_PKCS12 was not set)" >>"$runtime/BUILDINFO"
fi
(cd "$runtime" && sha256sum "${shipped[@]}" README.md BUILDINFO >SHA256SUMS)
(cd "$debug" && sha256sum "${shipped[@]/%/.debug}" >SHA256SUMS-debug)
find "$build_dir/release" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

run_logged "$build_dir/cpack.log" cpack --config "$build_dir/CPackConfig.cmake" -B "$build_dir/packages"
packages=("$build_dir/packages/$package.zip" "$build_dir/packages/$package-debug.zip")

# What was packaged is what was tested: unpack both and check every sum against the built files.
check=$build_dir/packages/check
mkdir -p "$check"
for z in "${packages[@]}"; do
  [ -f "$z" ] || { echo "release.sh: $z was not made" >&2; exit 1; }
  (cd "$check" && cmake -E tar xf "$z")
done
(cd "$check/$package" && sha256sum --quiet -c SHA256SUMS && sha256sum --quiet -c SHA256SUMS-debug) ||
  { echo "release.sh: the unpacked packages do not match their sums" >&2; exit 1; }
for f in "${shipped[@]}"; do
  cmp -s "$check/$package/$f" "$bin/$f" || { echo "release.sh: packaged $f is not the tested one" >&2; exit 1; }
done
rm -rf "$check" "$build_dir/packages/_CPack_Packages"

step "done"
cat "$runtime/SHA256SUMS"
for z in "${packages[@]}"; do echo "$z"; done
if [ "$sign" -eq 1 ]; then
  echo "signed: ${shipped[*]} by $signer"
else
  echo "unsigned: GANDREL_SIGN_PKCS12 was not set, so nothing is signed"
fi
