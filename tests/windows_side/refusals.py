#!/usr/bin/env python3
"""gandrel-sim --windows refuses what would let the real DLL's device calls reach Wine, or would
run something other than the DLLs and the runner the build made, and says why in one line; and the Windows side
judges malformed device calls as Windows does (a stand-in DLL makes them and counts what went
otherwise). A capture replayed with the DLLs of a folder must have their channel settings.

  refusals.py --sim GANDREL_SIM --bin WIN32_BIN --scenarios DIR"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # the source tree stays as it was checked out
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
import sim_suite  # noqa: E402
from sim_suite import check, snapshot, windows_name  # noqa: E402

ONE_KEY = {"keys": [{"transport": "hid", "label": "CSP"}], "calls": [{"library": "Gandrel", "export": "CheckKeyExist"}]}
# The checks abi_probe.cpp makes; a run that makes fewer stopped early or skipped some.
ABI_CHECKS = 50


def refused(name, p, needle):
    lines = p.stderr.strip().splitlines()
    check(name, p.returncode == 2 and len(lines) == 1 and needle in lines[0] and p.stdout == "",
          "exit %d, stdout %r, stderr %r, wanted one line with %r" % (p.returncode, p.stdout, p.stderr, needle))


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
        for f in sim_suite.RUN_FILES:
            shutil.copy2(os.path.join(a.bin, f), folder)
        shown = os.path.abspath(folder)
        sims = sim_suite.Sim(a.sim, folder)

        def capture(fp):
            if fp is None:
                return ONE_KEY
            return {"capture": {"channel_fingerprint": fp}, "keys": [], "calls": [ONE_KEY["calls"][0]]}

        # (name, Gandrel's file, Tessary's file (None: absent), capture's fingerprint (None: no capture),
        #  wanted: None = replayed). The DLLs meet gandrel-sim's virtual keys, of gandrel-sim's settings:
        # DLLs of other settings are refused for every scenario, a capture among them.
        other_dlls = ("the DLLs in %s were linked with channel settings of fingerprint %s, gandrel-sim with those of "
                      "fingerprint %s" % (shown, other, real))
        cases = [
            ("DLLs of other settings than gandrel-sim's, no capture", other + " own\n", other + " own\n", None, other_dlls),
            ("DLLs of other settings than gandrel-sim's and the capture's", other + " own\n", other + " own\n", real,
             other_dlls),
            ("a capture of the DLLs' settings, not gandrel-sim's", other + " own\n", other + " own\n", other, other_dlls),
            ("DLLs of gandrel-sim's settings, a capture of others", real + " own\n", real + " own\n", other,
             "the capture was made with channel settings of fingerprint %s, the DLLs in %s were linked with those of "
             "fingerprint %s" % (other, shown, real)),
            ("fingerprints in capitals are the same fingerprints", real.upper() + " own\n", real.upper() + " own\n", None,
             None),
            ("a capture's fingerprint in capitals", real + " own\n", None, real.upper(), None),
            ("DLLs that do not say: gandrel-sim's own settings", None, None, other,
             "the capture was made with channel settings of fingerprint %s, this build's are of fingerprint" % other),
            ("a malformed fingerprint file", "not-hex own\n", None, real,
             "Gandrel.dll.channel-fingerprint is malformed: \"not-hex\" is not a channel-settings fingerprint"),
            ("a fingerprint file of three letters", real + " own\n", "xyz own\n", None,
             "Tessary.dll.channel-fingerprint is malformed: \"xyz\" is not a channel-settings fingerprint "
             "(16 hex digits)"),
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
            p = sims.run(capture(fp), ["--windows", folder])
            if wanted is None:
                check(name + ": replayed, exit code 0",
                      p.returncode == 0 and json.loads(p.stdout.splitlines()[0])["result"] == (0 if fp else 1)
                      if p.stdout else False,
                      "exit %d, stdout %r, stderr %r" % (p.returncode, p.stdout, p.stderr))
            else:
                refused(name, p, wanted)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def written_files(a):
    """What a run writes is only what the user named: the transcript and the probe's capture are
    refused, before anything starts, onto the scenario, a file of DIR (the probe's names as Wine
    reads them, in any case), a fingerprint beside the DLLs (there or not), an existing file, and
    through a file or folder link (exit code 2, one line naming it, nothing changed); the probe's
    --force replaces an existing plain file. The probe run alone refuses the same of its own."""
    build = os.path.dirname(os.path.abspath(a.bin))
    top = tempfile.mkdtemp(prefix="written-", dir=build)
    try:
        folder = os.path.join(top, "bin")
        os.mkdir(folder)
        for f in sim_suite.RUN_FILES + ["Gandrel.dll.channel-fingerprint", "gandrel-probe.exe"]:
            shutil.copy2(os.path.join(a.bin, f), folder)
        work = os.path.join(top, "work")
        os.mkdir(work)
        os.mkdir(os.path.join(work, "real"))
        os.symlink("real", os.path.join(work, "folder-link"))
        with open(os.path.join(work, "secret"), "w") as f:
            f.write("not to be touched\n")
        os.symlink("secret", os.path.join(work, "link.json"))
        with open(os.path.join(work, "old.json"), "w") as f:
            f.write("old\n")
        scenario = os.path.join(work, "scenario.json")
        with open(scenario, "w") as f:
            json.dump(ONE_KEY, f)

        def sim(args):
            return subprocess.run([a.sim, "--windows", folder] + args + ["scenario.json"], cwd=work,
                                  capture_output=True, text=True, timeout=600)

        fp_absent = os.path.join(folder, "Tessary.dll.channel-fingerprint")
        # (name, gandrel-sim's arguments, the name the line gives, what it says)
        cases = [
            ("transcript onto the scenario", ["--transcript", "scenario.json"], "the transcript scenario.json",
             "is the scenario file itself"),
            ("transcript onto a DLL of DIR", ["--transcript", os.path.join(folder, "Gandrel.dll")],
             "the transcript " + os.path.join(folder, "Gandrel.dll"), "is a file the run takes from " + folder),
            ("transcript onto a fingerprint, under --force",
             ["--force", "--transcript", os.path.join(folder, "Gandrel.dll.channel-fingerprint")],
             "the transcript " + os.path.join(folder, "Gandrel.dll.channel-fingerprint"), "is a file the run takes from " + folder),
            ("transcript onto a fingerprint not there", ["--transcript", fp_absent], "the transcript " + fp_absent,
             "is a file the run takes from " + folder),
            ("capture onto the scenario", ["--probe", "capture scenario.json"], "the capture scenario.json",
             "is the scenario file itself"),
            ("capture onto the scenario by its Windows name, under --force",
             ["--probe", "capture --force " + windows_name(scenario)], "the capture " + windows_name(scenario),
             "is the scenario file itself"),
            ("capture onto a DLL of DIR, named in another case",
             ["--probe", "capture --force " + windows_name(os.path.join(folder, "gandrel.DLL"))],
             "the capture " + windows_name(os.path.join(folder, "gandrel.DLL")), "is a file the run takes from " + folder),
            ("capture onto a fingerprint not there, as Windows drops a trailing dot",
             ["--probe", "capture " + windows_name(fp_absent) + "."], "the capture " + windows_name(fp_absent) + ".",
             "is a file the run takes from " + folder),
            ("capture onto an existing file", ["--probe", "capture old.json"], "the capture old.json",
             "exists: it is made new, and replaced only when told (--force)"),
            ("capture through a file link, under --force", ["--probe", "capture --force link.json"],
             "the capture link.json", "is a link"),
            ("capture through a folder link", ["--probe", "capture folder-link\\c.json"],
             "the capture folder-link\\c.json", "goes through the link"),
            ("capture onto the transcript", ["--transcript", "t.json", "--probe", "capture t.json"], "the capture t.json",
             "is the transcript t.json"),
        ]
        for name, args, subject, needle in cases:
            before = snapshot(top)
            p = sim(args)
            lines = p.stderr.splitlines()
            check("%s: exit code 2, one line naming it, nothing changed" % name,
                  p.returncode == 2 and p.stdout == "" and len(lines) == 1 and subject in lines[0] and needle in lines[0]
                  and snapshot(top) == before,
                  "exit %d, stdout %r, stderr %r, wanted %r and %r" % (p.returncode, p.stdout, p.stderr, subject, needle))

        p = sim(["--probe", "capture --force old.json"])
        text = open(os.path.join(work, "old.json")).read()
        check("capture --force replaces an existing plain file: exit code 0, a capture in it, nothing beside it",
              p.returncode == 0 and text.startswith('{\n  "capture"') and
              sorted(os.listdir(work)) == ["folder-link", "link.json", "old.json", "real", "scenario.json", "secret"],
              "exit %d %r %r" % (p.returncode, p.stderr, sorted(os.listdir(work))))

        # The probe alone under Wine: what it refuses of its own, without gandrel-sim.
        probe = [os.path.join(folder, "gandrel-wine.sh"), os.path.join(folder, "gandrel-probe.exe")]
        alone = [
            ("an existing file", "capture old.json", "old.json exists: capture makes a new file"),
            ("through a folder link", "capture folder-link\\c.json",
             "folder-link\\c.json goes through the link " + windows_name(os.path.join(work, "folder-link"))),
            ("a DLL it loads, under --force", "capture --force " + windows_name(os.path.join(folder, "TESSARY.dll")),
             "which the probe reads: it writes no file it reads"),
            ("itself, under --force", "capture --force " + windows_name(os.path.join(folder, "gandrel-probe.exe")),
             "which the probe reads"),
        ]
        for name, args, needle in alone:
            before = snapshot(top)
            p = subprocess.run(probe + args.split(" "), cwd=work, capture_output=True, text=True, timeout=600)
            check("gandrel-probe capture alone, %s: exit code 2, the line, nothing changed" % name,
                  p.returncode == 2 and p.stderr.startswith("gandrel-probe: ") and len(p.stderr.splitlines()) == 1 and
                  needle in p.stderr and snapshot(top) == before,
                  "exit %d, stdout %r, stderr %r, wanted %r" % (p.returncode, p.stdout, p.stderr, needle))
        p = subprocess.run(probe + ["capture", "--force", "old.json"], cwd=work, capture_output=True, text=True,
                           timeout=600)
        check("gandrel-probe capture --force alone replaces an existing plain file",
              p.returncode == 0 and open(os.path.join(work, "old.json")).read().startswith('{\n  "capture"') and
              open(os.path.join(work, "secret")).read() == "not to be touched\n",
              "exit %d %r" % (p.returncode, p.stderr))
    finally:
        shutil.rmtree(top, ignore_errors=True)


def cases(a, work):
    runner_cases = os.path.join(a.bin, "runner-cases")
    sims = sim_suite.Sim(a.sim, work)
    for case, needle in (
        ("bad-load-setupapi", "Gandrel.dll called setupapi.dll!SetupDiGetClassDevsA while loading"),
        ("bad-load-open", "Gandrel.dll opened the device \\\\?\\hid#vid_14d6&pid_0001#7&1a2b3c4d&0&0000#"),
        ("bad-import", "imports device calls the runner does not serve: SETUPAPI.dll!SetupDiGetDeviceRegistryPropertyA"),
        ("bad-lookup", "looked up kernel32.dll!ReadFileEx, a device call the runner does not serve"),
        ("bad-hid-lookup", "looked up hid.dll!HidD_GetHidGuid, a device call the runner does not serve"),
    ):
        refused(case, sims.run(ONE_KEY, ["--windows", os.path.join(runner_cases, case)]), needle)

    # A DLL changed after its build is not the one the build made, and neither is a runner,
    # whose end of the wire must be this build's; nor is a file without its hash.
    for built in ("Gandrel.dll", "gandrel-runner.exe"):
        changed = os.path.join(work, "changed-" + built)
        shutil.copytree(os.path.join(runner_cases, "abi-probe"), changed)
        with open(os.path.join(changed, built), "ab") as f:
            f.write(b"\0")
        refused("a changed " + built, sims.run(ONE_KEY, ["--windows", changed]),
                built + " is not the file its build made")
    os.remove(os.path.join(changed, "gandrel-runner.exe.sha256"))
    refused("a gandrel-runner.exe without its hash", sims.run(ONE_KEY, ["--windows", changed]),
            "no gandrel-runner.exe.sha256 beside")
    refused("a folder that is no win32 build", sims.run(ONE_KEY, ["--windows", work]),
            "not the bin folder of a win32 build")
    for windows, needle in (({"platform": 2, "major": 11, "minor": 0}, "member windows.major: Wine cannot emulate"),
                            ({"platform": 2, "major": 6, "minor": 4}, "member windows.minor: Wine cannot emulate"),
                            ({"platform": 3, "major": 10, "minor": 0}, "member windows.platform: Wine cannot emulate"),
                            ({"session": 0}, "member windows.session: Wine runs every program in session 1")):
        refused("Windows %s" % windows, sims.run(dict(ONE_KEY, windows=windows), ["--windows", a.bin]), needle)

    dll_channels(a)
    written_files(a)

    with open(os.path.join(a.scenarios, "abi_probe.json")) as f:
        probe = json.load(f)
    p = sims.run(probe, ["--windows", os.path.join(runner_cases, "abi-probe"), "--trace"])
    lines = [json.loads(l) for l in p.stdout.splitlines()]
    failed = [l for l in p.stderr.splitlines() if "abi-probe: FAILED" in l]
    check("the stand-in DLL ran its checks", p.returncode == 0 and len(lines) == 2,
          "exit %d, stderr %r" % (p.returncode, p.stderr))
    if len(lines) == 2:
        check("every malformed call was judged as Windows judges it", lines[0]["result"] == 0 and not failed,
              "%d went otherwise:\n  %s" % (lines[0]["result"], "\n  ".join(failed)))
        check("all %d checks were made" % ABI_CHECKS, lines[1]["result"] == ABI_CHECKS,
              "%d checks were made" % lines[1]["result"])


if __name__ == "__main__":
    sys.exit(sim_suite.suite(cases, "--sim", "--bin", "--scenarios", scratch="gandrel-refusals-"))
