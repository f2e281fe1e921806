#!/usr/bin/env python3
"""gandrel-sim --windows refuses what would let the real DLL's device calls reach Wine, or would
run something other than the DLL the build made, and says why in one line; and the Windows side
judges malformed device calls as Windows does (a stand-in DLL makes them and counts what went
otherwise). A capture replayed with the DLLs of a folder must have their channel settings.

  refusals.py --sim GANDREL_SIM --bin WIN32_BIN --scenarios DIR"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

ONE_KEY = {"keys": [{"transport": "hid", "label": "CSP"}], "calls": [{"library": "Gandrel", "export": "CheckKeyExist"}]}
# The checks abi_probe.cpp makes; a run that makes fewer stopped early or skipped some.
ABI_CHECKS = 50

failures = 0


def check(what, ok, detail=""):
    global failures
    print(("ok: " if ok else "FAILED: ") + what + ("" if ok else "\n  " + detail))
    failures += 0 if ok else 1


def run(sim, args, scenario, workdir):
    path = os.path.join(workdir, "scenario.json")
    with open(path, "w") as f:
        json.dump(scenario, f)
    return subprocess.run([sim] + args + [path], capture_output=True, text=True, timeout=600)


def refused(name, p, needle):
    lines = p.stderr.strip().splitlines()
    check(name, p.returncode == 2 and len(lines) == 1 and needle in lines[0] and p.stdout == "",
          "exit %d, stdout %r, stderr %r, wanted one line with %r" % (p.returncode, p.stdout, p.stderr, needle))


RUN_FILES = ["Gandrel.dll", "Gandrel.dll.sha256", "Tessary.dll", "Tessary.dll.sha256", "gandrel-runner.exe",
             "gandrel-wine.sh", "gandrel-scenario-module.dll", "gandrel-scenario-module-notype.dll"]


def dll_channels(a):
    """A capture replayed with --windows DIR is checked against the channel settings the DLLs in
    DIR were linked with (the fingerprint their build wrote beside them), not gandrel-sim's own."""
    build = os.path.dirname(os.path.abspath(a.bin))
    with open(os.path.join(build, "generated", "channel_fingerprint.txt")) as f:
        configured = f.read()
    beside = []
    for dll in ("Gandrel.dll", "Tessary.dll"):
        path = os.path.join(a.bin, dll + ".channel-fingerprint")
        beside.append(open(path).read() if os.path.exists(path) else None)
    check("the build writes its channel-settings fingerprint beside each DLL", beside == [configured] * 2,
          "%r, configured %r" % (beside, configured))
    real = configured.split()[0]
    other = "0123456789abcdef" if real != "0123456789abcdef" else "fedcba9876543210"
    # Inside the build folder, so that a run there uses the build's own Wine prefix.
    folder = tempfile.mkdtemp(prefix="channel-", dir=build)
    try:
        for f in RUN_FILES:
            shutil.copy2(os.path.join(a.bin, f), folder)
        shown = os.path.abspath(folder)

        def capture(fp):
            return {"capture": {"channel_fingerprint": fp}, "keys": [], "calls": [ONE_KEY["calls"][0]]}

        # (name, Gandrel's file, Tessary's file (None: absent), capture's fingerprint, wanted: None = replayed)
        cases = [
            ("DLLs of other settings than the capture's", other + " own\n", other + " own\n", real,
             "the capture was made with channel settings of fingerprint %s, the DLLs in %s were linked with those of "
             "fingerprint %s" % (real, shown, other)),
            ("a capture of the DLLs' settings, not gandrel-sim's", other + " own\n", other + " own\n", other, None),
            ("DLLs that do not say: gandrel-sim's own settings", None, None, other,
             "the capture was made with channel settings of fingerprint %s, this build's are of fingerprint" % other),
            ("a malformed fingerprint file", "not-hex own\n", None, real,
             "Gandrel.dll.channel-fingerprint does not hold a channel-settings fingerprint"),
            ("DLLs linked with different settings", real + " test\n", other + " own\n", real,
             "were linked with different channel settings: Gandrel.dll of fingerprint %s, Tessary.dll of "
             "fingerprint %s" % (real, other)),
        ]
        for name, gandrel, tessary, fp, wanted in cases:
            for dll, text in (("Gandrel.dll", gandrel), ("Tessary.dll", tessary)):
                path = os.path.join(folder, dll + ".channel-fingerprint")
                if text is None:
                    if os.path.exists(path):
                        os.remove(path)
                else:
                    with open(path, "w") as f:
                        f.write(text)
            p = run(a.sim, ["--windows", folder], capture(fp), folder)
            if wanted is None:
                check(name + ": replayed, exit code 0",
                      p.returncode == 0 and json.loads(p.stdout.splitlines()[0])["result"] == 0 if p.stdout else False,
                      "exit %d, stdout %r, stderr %r" % (p.returncode, p.stdout, p.stderr))
            else:
                refused(name, p, wanted)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sim", required=True)
    ap.add_argument("--bin", required=True)
    ap.add_argument("--scenarios", required=True)
    a = ap.parse_args()
    cases = os.path.join(a.bin, "runner-cases")
    with tempfile.TemporaryDirectory(prefix="gandrel-refusals-") as work:
        for case, needle in (
            ("bad-load-setupapi", "Gandrel.dll called setupapi.dll!SetupDiGetClassDevsA while loading"),
            ("bad-load-open", "Gandrel.dll opened the device \\\\?\\hid#vid_14d6&pid_0001#7&1a2b3c4d&0&0000#"),
            ("bad-import", "imports device calls the runner does not serve: SETUPAPI.dll!SetupDiGetDeviceRegistryPropertyA"),
            ("bad-lookup", "looked up kernel32.dll!ReadFileEx, a device call the runner does not serve"),
            ("bad-hid-lookup", "looked up hid.dll!HidD_GetHidGuid, a device call the runner does not serve"),
        ):
            refused(case, run(a.sim, ["--windows", os.path.join(cases, case)], ONE_KEY, work), needle)

        # A DLL changed after its build is not the one the build made.
        changed = os.path.join(work, "changed")
        shutil.copytree(os.path.join(cases, "abi-probe"), changed)
        with open(os.path.join(changed, "Gandrel.dll"), "ab") as f:
            f.write(b"\0")
        refused("a changed Gandrel.dll", run(a.sim, ["--windows", changed], ONE_KEY, work),
                "Gandrel.dll is not the file its build made")
        refused("a folder that is no win32 build", run(a.sim, ["--windows", work], ONE_KEY, work),
                "not the bin folder of a win32 build")
        for windows, needle in (({"platform": 2, "major": 11, "minor": 0}, "member windows.major: Wine cannot emulate"),
                                ({"platform": 2, "major": 6, "minor": 4}, "member windows.minor: Wine cannot emulate"),
                                ({"platform": 3, "major": 10, "minor": 0}, "member windows.platform: Wine cannot emulate"),
                                ({"session": 0}, "member windows.session: Wine runs every program in session 1")):
            refused("Windows %s" % windows, run(a.sim, ["--windows", a.bin], dict(ONE_KEY, windows=windows), work), needle)

        dll_channels(a)

        with open(os.path.join(a.scenarios, "abi_probe.json")) as f:
            probe = json.load(f)
        p = run(a.sim, ["--windows", os.path.join(cases, "abi-probe"), "--trace"], probe, work)
        lines = [json.loads(l) for l in p.stdout.splitlines()]
        failed = [l for l in p.stderr.splitlines() if "abi-probe: FAILED" in l]
        check("the stand-in DLL ran its checks", p.returncode == 0 and len(lines) == 2,
              "exit %d, stderr %r" % (p.returncode, p.stderr))
        if len(lines) == 2:
            check("every malformed call was judged as Windows judges it", lines[0]["result"] == 0 and not failed,
                  "%d went otherwise:\n  %s" % (lines[0]["result"], "\n  ".join(failed)))
            check("all %d checks were made" % ABI_CHECKS, lines[1]["result"] == ABI_CHECKS,
                  "%d checks were made" % lines[1]["result"])
    print("%d failed" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
