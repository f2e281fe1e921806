#!/usr/bin/env bash
# Tests of scripts/release.sh, in parts that CTest runs apart:
#   signers        the throwaway CA and the PKCS#12 files the other parts sign with, made once
#                  into SIGNERS_DIR (a fixture: the parts that sign need it, and it is kept)
#   refusals       missing, partial, malformed and test channel settings, flags: exit code 2, one
#                  line naming both variables (or the flag), no build folder; and the build's own
#                  guards (settings from the environment only, never in the cache); signing
#                  refusals: a missing PKCS#12, a wrong password, a certificate without code
#                  signing, one expired and one not valid yet (the dates named); PKCS#12 files
#                  without a password pass every check; a version the CHANGELOG does not name
#   own-settings   a whole signed release with made-up settings and a throwaway CA: the packages,
#                  their sums, BUILDINFO, the signatures, and the settings and the password on no
#                  command line and in no file of the build folder
#   test-settings  a whole unsigned release with --test-settings: marked names, and the same
#                  bytes as the first build (another folder, another time)
#   passwordless-signing
#                  a release signed with a PKCS#12 without a password, stopped where the tests of
#                  the shipped files start (the parts above test what follows): each file signed
#                  and verified with the CA
#   release_script_test.sh PART SOURCE_DIR FIRST_BUILD_DIR WORK_DIR VERSION SIGNERS_DIR
set -uo pipefail
part=$1
src=$(cd "$2" && pwd)
first=$(cd "$3" && pwd)
work=$4
version=$5
signers=$6
release=$src/scripts/release.sh
# shellcheck source-path=SCRIPTDIR source=../support/checks.sh
. "$src/tests/support/checks.sh"
# shellcheck source-path=SCRIPTDIR source=../support/shims.sh
. "$src/tests/support/shims.sh"

# Made-up settings that are not the test values; the test values themselves.
own_key=1122334455667788
own_block=8877665544332211
test_key=0123456789ABCDEF
test_block=FEDCBA9876543210
fingerprint() { printf 'gandrel-channel-settings-v1\n%s\n%s\n' "${1^^}" "${2^^}" | sha256sum | cut -c1-16; }

fresh_work

# A throwaway CA and the PKCS#12 files of certificates it issued, each with its key: for code
# signing under a password with a space in it; under an empty password; with neither encryption
# nor a password; one for TLS servers only; one expired and one not valid until 2099 (openssl ca
# sets the dates, which x509 -days cannot put in the past).
sign_password='throwaway pass 7'
make_signers() {
  local ca=$signers
  rm -rf "$ca"
  mkdir -p "$ca"
  cat >"$ca/ext.cnf" <<'CNF'
[req]
distinguished_name = dn
[dn]
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[codesign]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
[tls]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
[dated]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
[any]
commonName = supplied
CNF
  : >"$ca/index.txt"
  od -An -N8 -tx1 /dev/urandom | tr -d ' \n' >"$ca/serial"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$ca/ca.key" -out "$ca/ca.pem" -days 2 \
    -subj "/CN=Gandrel throwaway test CA" -config "$ca/ext.cnf" -extensions ca 2>/dev/null || fail "making the CA"
  local use
  for use in codesign tls expired notyet; do
    openssl req -newkey rsa:2048 -nodes -keyout "$ca/$use.key" -out "$ca/$use.csr" -subj "/CN=Gandrel test $use" \
      -config "$ca/ext.cnf" 2>/dev/null || { fail "making the $use request"; continue; }
    case $use in
      expired | notyet)
        local from=20200101000000Z to=20200102000000Z
        [ "$use" = expired ] || { from=20990101000000Z; to=20991231000000Z; }
        (cd "$ca" && openssl ca -batch -config ext.cnf -name dated -cert ca.pem -keyfile ca.key -in "$use.csr" \
          -out "$use.pem" -startdate "$from" -enddate "$to" -extfile ext.cnf -extensions codesign -notext) >/dev/null 2>&1 ;;
      *)
        openssl x509 -req -in "$ca/$use.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -set_serial "0x$(od -An -N8 -tx1 /dev/urandom | tr -d ' ')" \
          -days 2 -extfile "$ca/ext.cnf" -extensions "$use" -out "$ca/$use.pem" 2>/dev/null ;;
    esac || { fail "making the $use certificate"; continue; }
    (export P=$sign_password; openssl pkcs12 -export -in "$ca/$use.pem" -inkey "$ca/$use.key" -out "$ca/$use.p12" -passout env:P) ||
      fail "making $use.p12"
  done
  openssl pkcs12 -export -in "$ca/codesign.pem" -inkey "$ca/codesign.key" -out "$ca/codesign-empty-password.p12" -passout pass: ||
    fail "making codesign-empty-password.p12"
  openssl pkcs12 -export -in "$ca/codesign.pem" -inkey "$ca/codesign.key" -out "$ca/codesign-no-password.p12" \
    -keypbe NONE -certpbe NONE -nomac -passout pass: 2>/dev/null || fail "making codesign-no-password.p12"
  [ "$(openssl x509 -in "$ca/expired.pem" -noout -enddate 2>/dev/null)" = "notAfter=Jan  2 00:00:00 2020 GMT" ] ||
    fail "the expired certificate: $(openssl x509 -in "$ca/expired.pem" -noout -dates 2>&1)"
  [ "$(openssl x509 -in "$ca/notyet.pem" -noout -startdate 2>/dev/null)" = "notBefore=Jan  1 00:00:00 2099 GMT" ] ||
    fail "the certificate not valid yet: $(openssl x509 -in "$ca/notyet.pem" -noout -dates 2>&1)"
}

# run_release KEY BLOCK ARGS...: release.sh with exactly these settings in its environment ("-"
# for unset), exported by the shell rather than passed on any command line. Output in
# $work/out, $work/err, status in $status.
# SIGN_PKCS12 and SIGN_PASSWORD, when set, become GANDREL_SIGN_PKCS12 and GANDREL_SIGN_PASSWORD;
# release_script, when set, is the release.sh run.
run_release() {
  local key=$1 block=$2
  shift 2
  (
    unset GANDREL_CHANNEL_KEY GANDREL_CHANNEL_BLOCK GANDREL_SIGN_PKCS12 GANDREL_SIGN_PASSWORD GANDREL_SIGN_TIMESTAMP_URL GANDREL_SIGN_URL
    [ "$key" = - ] || export GANDREL_CHANNEL_KEY="$key"
    [ "$block" = - ] || export GANDREL_CHANNEL_BLOCK="$block"
    [ -z "${SIGN_PKCS12:-}" ] || export GANDREL_SIGN_PKCS12="$SIGN_PKCS12"
    [ -z "${SIGN_PASSWORD+set}" ] || export GANDREL_SIGN_PASSWORD="$SIGN_PASSWORD"
    # A copy of the script stands outside every checkout, though its folder is inside this one.
    [ -z "${release_script:-}" ] || export GIT_CEILING_DIRECTORIES=$work
    exec bash "${release_script:-$release}" "$@"
  ) >"$work/out" 2>"$work/err"
  status=$?
}

# stopped NAME CODE: release.sh stopped before any work with exit code CODE (2 a refusal): one
# line on standard error (in $line) and nothing on standard output, no build folder made.
stopped() {
  local name=$1 code=$2
  line=$(cat "$work/err")
  [ "$status" -eq "$code" ] || fail "$name: exit code $status, expected $code: $line"
  [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$name: expected one line on standard error, got: $line"
  [ ! -s "$work/out" ] || fail "$name: standard output not empty: $(cat "$work/out")"
  no_build_folder "$name"
}
no_build_folder() {
  [ ! -e "$work/never" ] || { fail "$1: a build folder was made"; rm -rf "$work/never"; }
}

refusals() {
  # name | key | block | arguments | a word the error line must hold besides the variables
  local cases=(
    "neither set|-|-||"
    "only the key|$own_key|-||"
    "only the block|-|$own_block||"
    "both empty|||"
    "the test values|$test_key|$test_block||test values"
    "the test values in lower case|${test_key,,}|${test_block,,}||test values"
    "the test key with an own block|$test_key|$own_block||test values"
    "an own key with the test block|$own_key|$test_block||test values"
    "a key of 15 digits|${own_key:1}|$own_block||16 hex digits"
    "a block that is not hex|$own_key|88776655443322XY||16 hex digits"
    "a key of 17 digits|${own_key}1|$own_block||16 hex digits"
    "--test-settings with settings set|$own_key|$own_block|--test-settings|--test-settings"
    "--test-settings with one set empty||-|--test-settings|--test-settings"
  )
  local c name key block args word line
  for c in "${cases[@]}"; do
    IFS='|' read -r name key block args word <<<"$c"
    # shellcheck disable=SC2086
    run_release "$key" "$block" --build-dir "$work/never" $args
    stopped "$name" 2
    [[ $line == *GANDREL_CHANNEL_KEY* && $line == *GANDREL_CHANNEL_BLOCK* ]] || fail "$name: the line does not name both variables: $line"
    [ -z "$word" ] || [[ $line == *"$word"* ]] || fail "$name: the line does not say '$word': $line"
    for v in "$key" "$block"; do
      if [ "${#v}" -ge 8 ] && grep -qiF -- "$v" "$work/err"; then fail "$name: the line shows a setting: $line"; fi
    done
    echo "refused: $name: $line"
  done

  # Flags refused: name | arguments | text the line must hold
  local flags=(
    "an unknown flag|--sign|unknown argument '--sign'"
    "a word that is no flag|package|unknown argument 'package'"
    "--build-dir without a folder|--build-dir|--build-dir needs a folder"
  )
  local text
  for c in "${flags[@]}"; do
    IFS='|' read -r name args text <<<"$c"
    # shellcheck disable=SC2086
    run_release "$own_key" "$own_block" --build-dir "$work/never" $args
    stopped "$name" 2
    [[ $line == *"$text"* ]] || fail "$name: expected '$text' in: $line"
    echo "flag: $name: $line"
  done
  # --help: the usage alone, on standard output.
  run_release "$own_key" "$own_block" --build-dir "$work/never" --help
  [ "$status" -eq 0 ] || fail "--help: exit code $status, expected 0"
  [ "$(cat "$work/out")" = "usage: scripts/release.sh [--test-settings] [--build-dir DIR]" ] && [ ! -s "$work/err" ] ||
    fail "--help: expected the usage line alone, got: $(cat "$work/out" "$work/err")"
  no_build_folder --help
  echo "flag: --help: $(cat "$work/out")"

  # Signing: name | PKCS#12 | password | what the line must say besides the variable.
  local signing=(
    "a missing PKCS#12|$signers/none.p12|$sign_password|no readable file"
    "a file that is no PKCS#12|$signers/ca.pem|$sign_password|not a PKCS#12 file, or the wrong password"
    "a wrong password|$signers/codesign.p12|not the password|not a PKCS#12 file, or the wrong password"
    "a password where it has none|$signers/codesign-empty-password.p12|$sign_password|not a PKCS#12 file, or the wrong password"
    "no password given|$signers/codesign.p12|-|set GANDREL_SIGN_PASSWORD"
    "a certificate without code signing|$signers/tls.p12|$sign_password|not for code signing"
    "an expired certificate|$signers/expired.p12|$sign_password|the certificate has expired: valid from Jan  1 00:00:00 2020 GMT to Jan  2 00:00:00 2020 GMT"
    "a certificate not valid yet|$signers/notyet.p12|$sign_password|the certificate is not valid yet: valid from Jan  1 00:00:00 2099 GMT to Dec 31 00:00:00 2099 GMT"
  )
  local p12 password
  for c in "${signing[@]}"; do
    IFS='|' read -r name p12 password word <<<"$c"
    if [ "$password" = - ]; then
      SIGN_PKCS12=$p12 run_release "$own_key" "$own_block" --build-dir "$work/never"
    else
      SIGN_PKCS12=$p12 SIGN_PASSWORD=$password run_release "$own_key" "$own_block" --build-dir "$work/never"
    fi
    stopped "$name" 2
    [[ $line == *GANDREL_SIGN_PKCS12* ]] || fail "$name: the line does not name GANDREL_SIGN_PKCS12: $line"
    [[ $line == *"$word"* ]] || fail "$name: the line does not say '$word': $line"
    if [ "$password" != - ] && grep -qF -- "$password" "$work/err"; then fail "$name: the line shows the password"; fi
    echo "refused: $name: $line"
  done

  # PKCS#12 files that every check accepts: release.sh goes on to its build folder, which here
  # is one it did not make, and stops there (exit code 1) with nothing built.
  mkdir -p "$work/foreign"
  touch "$work/foreign/keep"
  local accepted=(
    "a password|$signers/codesign.p12|$sign_password"
    "an empty password|$signers/codesign-empty-password.p12|"
    "no password and no encryption|$signers/codesign-no-password.p12|"
  )
  for c in "${accepted[@]}"; do
    IFS='|' read -r name p12 password <<<"$c"
    SIGN_PKCS12=$p12 SIGN_PASSWORD=$password run_release "$own_key" "$own_block" --build-dir "$work/foreign"
    [ "$status" -eq 1 ] && grep -q "is not a release folder of this script" "$work/err" ||
      fail "a PKCS#12 with $name: exit code $status, not past the checks: $(cat "$work/err")"
    echo "accepted: a PKCS#12 with $name"
  done
  [ -f "$work/foreign/keep" ] || fail "the folder release.sh did not make was emptied"

  # The CHANGELOG: release.sh and the project's CMakeLists.txt in a folder of their own with
  # each CHANGELOG.md. A version it names gets past the check to the next one, the source
  # commit, which that folder has not (exit code 1).
  # name | the CHANGELOG's lines (| between them; none: no CHANGELOG.md) | exit code | what the line says
  local copy=$work/changelog
  mkdir -p "$copy/scripts"
  cp "$release" "$copy/scripts/"
  cp "$src/CMakeLists.txt" "$copy/"
  local changelogs=(
    "no CHANGELOG.md|none|2|there is no CHANGELOG.md: it must name version $version with a heading '## $version'"
    "other versions only|# Changelog;## 0.9.0;- older;## 1.0.1 - 2027-02-01|2|CHANGELOG.md does not name version $version: add a heading '## $version'"
    "the version in the text only|# Changelog;## 0.9.0;- what $version will change|2|does not name version $version"
    "a heading one level down|### $version|2|does not name version $version"
    "a longer version|## $version.1|2|does not name version $version"
    "a version with a digit more|## ${version}0|2|does not name version $version"
    "the dots as any character|## ${version//./x}|2|does not name version $version"
    "a dash without a date|## $version -|2|does not name version $version"
    "the heading|# Changelog;;## $version;;- what changed|1|not a git checkout"
    "the heading with a date|## $version - 2027-01-04|1|not a git checkout"
    "the heading with Windows line ends|## $version - 2027-01-04\r|1|not a git checkout"
  )
  local lines expect text
  for c in "${changelogs[@]}"; do
    IFS='|' read -r name lines expect text <<<"$c"
    rm -f "$copy/CHANGELOG.md"
    [ "$lines" = none ] || printf '%b\n' "${lines//;/\\n}" >"$copy/CHANGELOG.md"
    release_script=$copy/scripts/release.sh run_release - - --test-settings --build-dir "$work/never"
    stopped "CHANGELOG with $name" "$expect"
    [[ $line == *"$text"* ]] || fail "CHANGELOG with $name: the line does not say '$text': $line"
    echo "CHANGELOG with $name: $line"
  done

  # A folder that this script did not make is never emptied.
  run_release "$own_key" "$own_block" --build-dir "$work/foreign"
  [ "$status" -eq 1 ] || fail "foreign build folder: exit code $status, expected 1"
  [ -f "$work/foreign/keep" ] || fail "foreign build folder: emptied"
  grep -q "not a release folder" "$work/err" || fail "foreign build folder: $(cat "$work/err")"

  # The build's own guards, configured as release.sh does. CMake wraps its messages.
  local tree=$work/cmake-guard
  log_has() { tr -s ' \n' ' ' <"$work/configure.log" | grep -qF -- "$1"; }
  configure() {
    (cd "$src" && cmake --preset win32 -B "$tree" -DGANDREL_BUILD_TESTS=OFF) >"$work/configure.log" 2>&1
  }
  if (unset GANDREL_CHANNEL_BLOCK; export GANDREL_CHANNEL_KEY=$own_key; configure); then
    fail "configure with only GANDREL_CHANNEL_KEY in the environment succeeded"
  fi
  log_has "set both GANDREL_CHANNEL_KEY and GANDREL_CHANNEL_BLOCK in the environment, or neither" || fail "partial settings: $(tail -n 5 "$work/configure.log")"
  rm -rf "$tree"
  (export GANDREL_CHANNEL_KEY=$own_key GANDREL_CHANNEL_BLOCK=$own_block; configure) || fail "configure with settings in the environment: $(tail -n 5 "$work/configure.log")"
  [ "$(cat "$tree/generated/channel_fingerprint.txt")" = "$(fingerprint $own_key $own_block) own" ] ||
    fail "fingerprint $(cat "$tree/generated/channel_fingerprint.txt"), expected $(fingerprint $own_key $own_block) own"
  grep -q "0x11,0x22,0x33,0x44,0x55,0x66,0x77,0x88," "$tree/generated/channel_settings.h" || fail "the settings did not reach the generated header"
  if grep -rqiF -e "$own_key" -e "$own_block" "$tree"; then fail "a setting is written as text in the build folder: $(grep -rliF -e "$own_key" -e "$own_block" "$tree")"; fi
  if (unset GANDREL_CHANNEL_KEY GANDREL_CHANNEL_BLOCK; configure); then
    fail "reconfigure without the settings fell back to the test values"
  fi
  log_has "configured with GANDREL_CHANNEL_KEY and GANDREL_CHANNEL_BLOCK from the environment" || fail "reconfigure: $(tail -n 5 "$work/configure.log")"
  if (export GANDREL_CHANNEL_KEY=$own_key GANDREL_CHANNEL_BLOCK=1122XY; configure); then
    fail "configure with a malformed block succeeded"
  fi
  log_has "GANDREL_CHANNEL_BLOCK in the environment must be exactly 16 hex digits (value not shown)" ||
    fail "malformed block: $(tail -n 5 "$work/configure.log")"
  if grep -qF 1122XY "$work/configure.log"; then fail "the malformed value is shown"; fi
  # Never from the cache: a -D setting is refused and removed from it, and a build with the test
  # values stores none there.
  rm -rf "$tree"
  if (unset GANDREL_CHANNEL_KEY GANDREL_CHANNEL_BLOCK; cd "$src" &&
      cmake --preset win32 -B "$tree" -DGANDREL_BUILD_TESTS=OFF -DGANDREL_CHANNEL_KEY=$own_key) >"$work/configure.log" 2>&1; then
    fail "a channel setting given with -D was taken"
  fi
  log_has "GANDREL_CHANNEL_KEY was given as a CMake cache variable (-D), which is never taken" ||
    fail "-D setting: $(tail -n 5 "$work/configure.log")"
  if grep -qiF "$own_key" "$tree/CMakeCache.txt"; then fail "the -D setting stays in the cache"; fi
  rm -rf "$tree"
  (unset GANDREL_CHANNEL_KEY GANDREL_CHANNEL_BLOCK; configure) || fail "configure with the test values: $(tail -n 5 "$work/configure.log")"
  if grep -q "^GANDREL_CHANNEL_\(KEY\|BLOCK\)" "$tree/CMakeCache.txt"; then fail "the test values are stored in the cache as the settings"; fi
}

# Entries of a zip, files only, sorted.
entries() { cmake -E tar tf "$1" | grep -v '/$' | sort; }

# check_packages NAME KIND: the two packages of a finished run in $work/build and their contents.
check_packages() {
  local name=$1 kind=$2 fp=$3
  local packages=$work/build/packages
  local runtime=$packages/$name.zip debug=$packages/$name-debug.zip
  [ -f "$runtime" ] || { fail "no $runtime; made: $(ls "$packages" 2>/dev/null)"; return; }
  [ -f "$debug" ] || { fail "no $debug"; return; }
  [ "$(ls "$packages"/*.zip | wc -l)" -eq 2 ] || fail "other packages made: $(ls "$packages")"
  local want
  want=$(printf '%s\n' "$name/BUILDINFO" "$name/Gandrel.dll" "$name/README.md" "$name/SHA256SUMS" \
    "$name/Tessary.dll" "$name/gandrel-probe.exe" | sort)
  [ "$(entries "$runtime")" = "$want" ] || fail "runtime package holds: $(entries "$runtime" | tr '\n' ' ')"
  want=$(printf '%s\n' "$name/Gandrel.dll.debug" "$name/SHA256SUMS-debug" "$name/Tessary.dll.debug" \
    "$name/gandrel-probe.exe.debug" | sort)
  [ "$(entries "$debug")" = "$want" ] || fail "debug package holds: $(entries "$debug" | tr '\n' ' ')"

  # Unpacked together, as a maintainer would: every sum holds, and the files are the built ones.
  local x=$work/unpacked
  mkdir -p "$x"
  (cd "$x" && cmake -E tar xf "$runtime" && cmake -E tar xf "$debug")
  (cd "$x/$name" && sha256sum -c SHA256SUMS && sha256sum -c SHA256SUMS-debug) || fail "sums of the unpacked packages"
  [ "$(cut -d' ' -f3 "$x/$name/SHA256SUMS" | tr '\n' ' ')" = "Gandrel.dll Tessary.dll gandrel-probe.exe README.md BUILDINFO " ] ||
    fail "SHA256SUMS lists: $(cut -d' ' -f3 "$x/$name/SHA256SUMS" | tr '\n' ' ')"
  cmp -s "$x/$name/README.md" "$src/README.md" || fail "README.md is not the source's"
  local f
  for f in Gandrel.dll Tessary.dll gandrel-probe.exe; do
    cmp -s "$x/$name/$f" "$work/build/bin/$f" || fail "packaged $f is not the built one"
  done

  local info=$x/$name/BUILDINFO
  cat "$info"
  grep -qx "package: $name" "$info" || fail "BUILDINFO: package"
  grep -qx "version: $version" "$info" || fail "BUILDINFO: version"
  grep -q "^source commit: $(git -C "$src" rev-parse HEAD)" "$info" || fail "BUILDINFO: source commit"
  grep -q "^compiler: i686-w64-mingw32-g++.* (GCC) .*(/usr/bin/i686-w64-mingw32-g++-posix, Debian package" "$info" ||
    fail "BUILDINFO: compiler"
  grep -q "^wine (tests): wine-" "$info" || fail "BUILDINFO: wine"
  grep -q "^tests: 100% tests passed" "$info" || fail "BUILDINFO: tests"
  grep -q "^channel settings fingerprint: $fp, $kind" "$info" || fail "BUILDINFO: fingerprint, expected $fp, $kind"
  # Zip entries carry the commit's date, not the build's.
  local epoch stamp
  epoch=$(git -C "$src" log -1 --format=%ct HEAD)
  stamp=$(stat -c %Y "$x/$name/Gandrel.dll")
  [ $((stamp - epoch)) -le 2 ] && [ $((epoch - stamp)) -le 2 ] || fail "file date $stamp in the package, expected the commit's $epoch"
}

# The same bytes as the first build, for the files that hold no channel settings or, where the
# settings are the first build's, for all. The probe carries the settings too: its keys command
# runs the library's own code, secure channel included.
compare_with_first() {
  local same_settings=$1 f a b
  for f in Gandrel.dll Tessary.dll gandrel-probe.exe Gandrel.dll.debug Tessary.dll.debug gandrel-probe.exe.debug; do
    a=$(sha256sum <"$first/bin/$f" | cut -d' ' -f1)
    # The images as built: a signed release keeps them apart.
    b=$work/build/release/unsigned/$f
    [ -f "$b" ] || b=$work/build/bin/$f
    b=$(sha256sum <"$b" | cut -d' ' -f1)
    case "$same_settings:$f" in
      no:Gandrel.dll | no:gandrel-probe.exe)
        [ "$a" != "$b" ] || fail "$f equals the first build's although its channel settings differ" ;;
      no:Gandrel.dll.debug | no:gandrel-probe.exe.debug) ;;  # the debug information may or may not differ
      *) [ "$a" = "$b" ] || fail "$f differs from the first build's" ;;
    esac
  done
}

# check_signatures NAME: the signed files of the package unpacked in $work/unpacked: each accepted
# with the throwaway CA, refused when one byte changes, the unsigned image in BUILDINFO once the
# signature is removed; and the signed DLLs answer under Wine as the unsigned ones do.
check_signatures() {
  local dir=$work/unpacked/$1 f out hash
  local info=$dir/BUILDINFO
  grep -qx "signature: Authenticode, SHA-256, by CN=Gandrel test codesign" "$info" || fail "BUILDINFO: signature line"
  for f in Gandrel.dll Tessary.dll gandrel-probe.exe; do
    out=$(osslsigncode verify -CAfile "$signers/ca.pem" -in "$dir/$f" 2>&1) || fail "$f: verify with the CA: $out"
    grep -q "Signature verification: ok" <<<"$out" || fail "$f: no verified signature: $out"
    grep -q "Message digest algorithm *: SHA256" <<<"$out" || fail "$f: not signed with SHA-256: $(grep -i digest <<<"$out")"
    grep -q "Subject: /CN=Gandrel test codesign" <<<"$out" || fail "$f: signer: $(grep -i subject <<<"$out")"
    grep -q "VEze update support" <<<"$out" || fail "$f: the signature has no product description"
    if osslsigncode verify -CAfile "$signers/codesign.pem" -in "$dir/$f" >/dev/null 2>&1; then fail "$f: accepted without its CA"; fi
    # One byte of the code changed (in the middle of the file, inside .text or its data).
    cp "$dir/$f" "$work/tampered"
    local at=$(($(stat -c %s "$work/tampered") / 3))
    printf '\x%02x' $(( $(od -An -tu1 -j "$at" -N 1 "$work/tampered") ^ 1 )) | dd of="$work/tampered" bs=1 seek="$at" conv=notrunc status=none
    cmp -s "$work/tampered" "$dir/$f" && fail "$f: the tampered copy is unchanged"
    if osslsigncode verify -CAfile "$signers/ca.pem" -in "$work/tampered" >/dev/null 2>&1; then fail "$f: a copy with one byte changed is accepted"; fi
    rm -f "$work/removed"
    osslsigncode remove-signature -in "$dir/$f" -out "$work/removed" >/dev/null 2>&1 || fail "$f: remove-signature"
    hash=$(sha256sum <"$work/removed" | cut -d' ' -f1)
    grep -qx "unsigned image: $hash  $f" "$info" || fail "$f without its signature ($hash) is not the unsigned image in BUILDINFO: $(grep "unsigned image:.*$f" "$info")"
    cmp -s "$work/removed" "$work/build/release/unsigned/$f" || fail "$f without its signature is not the built image"
    grep -q "  $f\$" "$dir/SHA256SUMS" && grep -qF "$(sha256sum <"$dir/$f" | cut -d' ' -f1)  $f" "$dir/SHA256SUMS" || fail "SHA256SUMS does not list the signed $f"
  done
  # The debug files still belong to the signed files (pe_check reads the debug link's CRC), and
  # the signed DLLs answer as the unsigned ones: the probe of each folder, with its DLLs beside it.
  local run=$src/cmake/wine-run.sh signed unsigned cmd
  for cmd in "registry" "version 1.2.3.5" "version 0.0.0.1" "key"; do
    # shellcheck disable=SC2086
    signed=$(GANDREL_WINE_BUILD_DIR=$work/build bash "$run" "$dir/gandrel-probe.exe" $cmd 2>&1 | sed -E 's#Z:[^ ,]*\\##g')
    # shellcheck disable=SC2086
    unsigned=$(GANDREL_WINE_BUILD_DIR=$work/build bash "$run" "$work/build/release/unsigned/gandrel-probe.exe" $cmd 2>&1 | sed -E 's#Z:[^ ,]*\\##g')
    [ -n "$signed" ] || fail "probe $cmd: no answer"
    [ "$signed" = "$unsigned" ] || fail "probe $cmd: the signed files answer otherwise: $signed / unsigned: $unsigned"
    grep -q "Gandrel" <<<"$signed" || fail "probe $cmd: $signed"
    echo "probe $cmd, signed and unsigned alike: $(head -n 2 <<<"$signed" | tr '\r\n' '  ')"
  done
}

first_kind=$(cut -d' ' -f2 "$first/generated/channel_fingerprint.txt")

own_settings() {
  # cmake, ctest and cpack record their command lines on the way.
  local shims=$work/shims
  record_shims "$shims" "$work/command-lines.log" --pass cmake ctest cpack openssl osslsigncode
  local path=$PATH
  PATH=$shims:$PATH
  SIGN_PKCS12=$signers/codesign.p12 SIGN_PASSWORD=$sign_password run_release "$own_key" "$own_block" --build-dir "$work/build"
  PATH=$path
  cat "$work/out" "$work/err"
  [ "$status" -eq 0 ] || { fail "release.sh with own settings: exit code $status"; return; }
  grep -q "^cmake --preset win32" "$work/command-lines.log" || fail "the shims saw no cmake: $(cat "$work/command-lines.log")"
  [ "$(grep -c "^osslsigncode sign .*-readpass" "$work/command-lines.log")" -eq 3 ] || fail "the shims saw no three signings: $(cat "$work/command-lines.log")"
  grep -q "^openssl pkcs12 " "$work/command-lines.log" || fail "the shims saw no check of the PKCS#12"
  if grep -qiF -e "$own_key" -e "$own_block" "$work/command-lines.log"; then fail "a setting on a command line: $(cat "$work/command-lines.log")"; fi
  if grep -qF -- "$sign_password" "$work/command-lines.log"; then fail "the signing password on a command line: $(grep -F -- "$sign_password" "$work/command-lines.log")"; fi
  if grep -rqiF -e "$own_key" -e "$own_block" "$work/build"; then fail "a setting written as text in: $(grep -rliF -e "$own_key" -e "$own_block" "$work/build")"; fi
  if grep -rqF -- "$sign_password" "$work/build"; then fail "the signing password written in: $(grep -rlF -- "$sign_password" "$work/build")"; fi
  [ "$(tail -n 1 "$work/out")" = "signed: Gandrel.dll Tessary.dll gandrel-probe.exe by CN=Gandrel test codesign" ] ||
    fail "last line: $(tail -n 1 "$work/out")"
  [ "$(stat -c %a "$work/build")" = 700 ] || fail "the build folder is open to others: $(stat -c %a "$work/build")"
  check_packages "Gandrel-$version-win32" "own values" "$(fingerprint $own_key $own_block)"
  check_signatures "Gandrel-$version-win32"
  # The key's bytes are in the DLL, as they must be, and in none of the debug files that ship apart.
  local bytes f
  bytes=$(printf '\x11\x22\x33\x44\x55\x66\x77\x88')
  LC_ALL=C grep -qaF -- "$bytes" "$work/build/bin/Gandrel.dll" || fail "the key's bytes are not in Gandrel.dll"
  for f in "$work/build/bin"/*.debug; do
    if LC_ALL=C grep -qaF -- "$bytes" "$f"; then fail "the key's bytes are in $(basename "$f")"; fi
  done
  if [ "$first_kind" = test ]; then compare_with_first no; fi
}

test_settings() {
  run_release - - --test-settings --build-dir "$work/build"
  cat "$work/out" "$work/err"
  [ "$status" -eq 0 ] || { fail "release.sh --test-settings: exit code $status"; return; }
  check_packages "Gandrel-$version-win32-TEST-SETTINGS" "the public TEST values" "$(fingerprint $test_key $test_block)"
  local info=$work/unpacked/Gandrel-$version-win32-TEST-SETTINGS/BUILDINFO f
  grep -qx "signature: none (unsigned release: GANDREL_SIGN_PKCS12 was not set)" "$info" || fail "BUILDINFO does not say unsigned"
  if grep -q "^unsigned image:" "$info"; then fail "an unsigned release lists unsigned images apart"; fi
  [ "$(tail -n 1 "$work/out")" = "unsigned: GANDREL_SIGN_PKCS12 was not set, so nothing is signed" ] || fail "last line: $(tail -n 1 "$work/out")"
  for f in Gandrel.dll Tessary.dll gandrel-probe.exe; do
    cmp -s "$work/build/bin/$f" "$work/build/release/unsigned/$f" || fail "$f of an unsigned release is not the built image"
    if osslsigncode extract-signature -in "$work/build/bin/$f" -out "$work/sig" >/dev/null 2>&1; then fail "$f carries a signature"; fi
  done
  if [ "$first_kind" = test ]; then compare_with_first yes; fi
}

passwordless_signing() {
  # The tests of the shipped files and what follows them are the other parts': ctest stops the
  # release where they would start, after the signing.
  local shims=$work/shims stop="ctest stopped by the test: the signed files are what it checks"
  record_shims "$shims" "$work/command-lines.log" --pass openssl osslsigncode
  printf '#!/usr/bin/env bash\necho "%s"\nexit 1\n' "$stop" >"$shims/ctest"
  chmod +x "$shims/ctest"
  local path=$PATH
  PATH=$shims:$PATH
  SIGN_PKCS12=$signers/codesign-empty-password.p12 SIGN_PASSWORD= run_release - - --test-settings --build-dir "$work/build"
  PATH=$path
  cat "$work/out" "$work/err"
  [ "$status" -eq 1 ] && grep -qF "$stop" "$work/err" || { fail "release.sh did not sign up to its tests: exit code $status"; return; }
  grep -qx "=== sign Gandrel.dll Tessary.dll gandrel-probe.exe" "$work/out" || fail "no signing step"
  [ "$(grep -c "^osslsigncode sign " "$work/command-lines.log")" -eq 3 ] || fail "not three signings: $(cat "$work/command-lines.log")"
  local f out
  for f in Gandrel.dll Tessary.dll gandrel-probe.exe; do
    out=$(osslsigncode verify -CAfile "$signers/ca.pem" -in "$work/build/bin/$f" 2>&1) || fail "$f: verify with the CA: $out"
    grep -q "Signature verification: ok" <<<"$out" || fail "$f: no verified signature: $out"
    grep -q "Subject: /CN=Gandrel test codesign" <<<"$out" || fail "$f: signer: $(grep -i subject <<<"$out")"
    grep -q "Message digest algorithm *: SHA256" <<<"$out" || fail "$f: not signed with SHA-256"
    rm -f "$work/removed"
    osslsigncode remove-signature -in "$work/build/bin/$f" -out "$work/removed" >/dev/null 2>&1 || fail "$f: remove-signature"
    cmp -s "$work/removed" "$work/build/release/unsigned/$f" || fail "$f without its signature is not the built image"
    echo "signed without a password and verified: $f"
  done
}

case "$part" in
  signers) make_signers ;;
  refusals) refusals ;;
  own-settings) own_settings ;;
  test-settings) test_settings ;;
  passwordless-signing) passwordless_signing ;;
  *) fail "unknown part $part" ;;
esac
finish "release.sh $part"
