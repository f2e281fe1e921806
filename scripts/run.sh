#!/usr/bin/env bash
# Installs what the builds need, builds both DLLs for 32-bit Windows, writes an example
# provider entry and "DisplayVersion" into a Wine registry and shows gandrel-probe's answers;
# then runs the default scenario (examples/default.json, or the one named, relative to the
# caller's folder) through gandrel-sim on the simulated Windows, where keys can be attached, and
# with the real DLLs under Wine.
set -euo pipefail
usage="usage: scripts/run.sh [SCENARIO.json]"
# shellcheck source-path=SCRIPTDIR source=lib/arguments.sh
. "$(dirname "$0")/lib/arguments.sh"
answer_help "$@" <<'HELP'
  SCENARIO.json  the scenario gandrel-sim runs (default examples/default.json; a file named
                 like an option is given as ./NAME)
HELP
case "${1:-}" in -?*) refuse "unknown option '$1'" ;; esac
if [ $# -gt 1 ]; then
  echo "$usage" >&2
  exit 2
fi
# A scenario named on the command line is the caller's: resolve it before moving to the checkout.
scenario_shown="${1:-examples/default.json}"
scenario="$scenario_shown"
if [ $# -eq 1 ]; then
  case "$1" in /*) ;; *) scenario="$PWD/$1" ;; esac
  if [ -d "$scenario" ] || [ ! -r "$scenario" ]; then
    echo "run.sh: cannot read the scenario $1" >&2
    exit 2
  fi
fi
cd "$(dirname "$0")/.."
# Shown as typed in the source folder, wherever the script was called from.
[ $# -eq 0 ] || scenario_shown=$(realpath --relative-to="$PWD" "$scenario")
bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs" --target Gandrel Tessary gandrel-probe gandrel-runner >/dev/null
cmake --preset host >/dev/null
cmake --build --preset host -j "$jobs" --target gandrel-sim >/dev/null

bin="$PWD/build/win32/bin"
# A prefix of its own, so the example entries never meet the tests' registry.
export WINEPREFIX="$PWD/build/win32/demo-wineprefix"
wine_run() { GANDREL_WINE_BUILD_DIR="$PWD/build/win32" cmake/wine-run.sh "$@"; }
# Written where the 32-bit DLLs read: in a 64-bit prefix (WINEARCH=win64) the WOW6432Node view.
reg_add() { wine_run reg add "$@" /f /reg:32 >/dev/null; }

provider='HKLM\Software\Microsoft\Cryptography\Defaults\Provider\QORCSP_19_73_2G'
echo "Example registry (Wine): $provider Version = 1.2.3.4; HKLM\\SOFTWARE\\Quintavel\\VEze_ORLA DisplayVersion = 1234"
reg_add "$provider" /v Signature /t REG_BINARY /d 0102030405060708
reg_add "$provider" /v "Image Path" /t REG_SZ /d 'C:\windows\system32\qorcsp.dll'
reg_add "$provider" /v Version /t REG_SZ /d 1.2.3.4
reg_add "$provider" /v Type /t REG_DWORD /d 1
reg_add 'HKLM\SOFTWARE\Quintavel\VEze_ORLA' /v DisplayVersion /t REG_DWORD /d 1234

# The commands as shown are the ones to type in the source folder for the same output.
probe_shown="WINEPREFIX=build/win32/demo-wineprefix build/win32/bin/gandrel-wine.sh build/win32/bin/gandrel-probe.exe"
sim_shown="WINEPREFIX=build/win32/demo-wineprefix build/host/bin/gandrel-sim"
echo "\$ $probe_shown registry"
wine_run "$bin/gandrel-probe.exe" registry
for offered in 1.2.3.5 1.2.3.4 1.2.3.3 1.2.3; do
  echo "\$ $probe_shown version $offered"
  wine_run "$bin/gandrel-probe.exe" version "$offered"
done
echo "\$ $probe_shown key"
# Exit code 1: no key of the provider is plugged in, as Wine has none.
status=0
wine_run "$bin/gandrel-probe.exe" key || status=$?
echo "(exit code $status)"
[ "$status" -le 1 ] || exit "$status"

echo
echo "\$ build/host/bin/gandrel-sim $scenario_shown    (simulated Windows with attached keys)"
build/host/bin/gandrel-sim -- "$scenario"
echo
echo "\$ $sim_shown --windows build/win32/bin $scenario_shown    (the real DLLs under Wine, the same keys)"
build/host/bin/gandrel-sim --windows "$bin" -- "$scenario"
echo
echo "\$ $sim_shown --windows build/win32/bin --probe 'keys --trace' $scenario_shown    (gandrel-probe keys where the real DLL meets the keys)"
status=0
build/host/bin/gandrel-sim --windows "$bin" --probe "keys --trace" -- "$scenario" || status=$?
[ "$status" -le 1 ] || exit "$status"
