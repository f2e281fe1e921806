"""What the suites that drive gandrel-sim share: the tally of their checks, the main that parses a
suite's paths and runs its cases in a scratch folder, gandrel-sim run on scenarios written there,
and facts of the simulated machine and of a --windows run's DLL folder.

A suite is run as a script from its own folder, so it finds this one by its path:

    sys.dont_write_bytecode = True  # the source tree stays as it was checked out
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
    import sim_suite"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

# The paths gandrel-sim gives the Nth key of a scenario that names none (%04d: N).
HID_PATH = "\\\\?\\hid#vid_14d6&pid_0001#7&1a2b3c4d&0&%04d#{4d1e55b2-f16f-11cf-88cb-001111000030}"
CDROM_PATH = "\\\\?\\usbstor#cdrom&ven_velkarn&prod_vkey&rev_1.00#%04d&0#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}"
DISK_PATH = "\\\\?\\usbstor#disk&ven_velkarn&prod_vkey&rev_1.00#%04d&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"

# What gandrel-sim --windows DIR takes from DIR: a copy of these is a DLL folder it accepts.
RUN_FILES = ["Gandrel.dll", "Gandrel.dll.sha256", "Tessary.dll", "Tessary.dll.sha256", "gandrel-runner.exe",
             "gandrel-runner.exe.sha256", "gandrel-wine.sh", "gandrel-scenario-module.dll",
             "gandrel-scenario-module-notype.dll"]

failures = 0
checks = 0


def check(what, ok, detail=""):
    """One line a check, with the detail when it failed; ctest fails a suite whose output says FAILED."""
    global failures, checks
    checks += 1
    print(("ok: " if ok else "FAILED: ") + what + ("" if ok else "\n  " + detail))
    # Wine and gandrel-sim write to the same terminal; a line held back would land among theirs.
    sys.stdout.flush()
    failures += 0 if ok else 1


def suite(cases, *paths, scratch):
    """Parses the options named in paths (each one required), runs cases(a, work) with them and a
    scratch folder that goes when it returns, and gives the exit code: 1 when a check failed, or
    when none was made (a suite that checks nothing has not shown anything)."""
    ap = argparse.ArgumentParser()
    for option in paths:
        ap.add_argument(option, required=True)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix=scratch) as work:
        cases(a, work)
    if checks == 0:
        check("the suite made its checks", False, "it ended without making one")
    print("%d check%s, %d failed" % (checks, "" if checks == 1 else "s", failures))
    return 1 if failures else 0


class Sim:
    """gandrel-sim on scenarios written to a scratch folder. Every file a run uses has a number of
    its own, so no run reads what an earlier one left."""

    def __init__(self, sim, work, dlls=None):
        self.sim, self.work, self.dlls, self.n = sim, work, dlls, 0

    def numbered(self, stem, ending):
        self.n += 1
        return os.path.join(self.work, "%s%d%s" % (stem, self.n, ending))

    def write(self, scenario):
        path = self.numbered("s", ".json")
        with open(path, "w") as f:
            json.dump(scenario, f)
        return path

    def run(self, scenario, args=(), windows=False, env=None):
        """gandrel-sim ARGS SCENARIO (a path, or a scenario to write first); under --windows with the
        DLL folder this was made with."""
        path = scenario if isinstance(scenario, str) else self.write(scenario)
        command = [self.sim] + (["--windows", self.dlls] if windows else []) + list(args) + [path]
        return subprocess.run(command, capture_output=True, text=True, env=env, timeout=900)

    def transcribed(self, scenario, args=(), windows=False, env=None):
        """As run, with --transcript: the process and the transcript ("" when it wrote none)."""
        transcript = self.numbered("t", ".txt")
        p = self.run(scenario, ["--transcript", transcript] + list(args), windows, env)
        if not os.path.exists(transcript):
            return p, ""
        with open(transcript) as f:
            return p, f.read()


def key_paths(scenario):
    """The device path of each of the scenario's keys, as gandrel-sim lists them."""
    out = []
    for i, k in enumerate(scenario.get("keys", [])):
        if "path" in k:
            out.append(k["path"])
        elif k.get("transport", "hid") == "hid":
            out.append(HID_PATH % i)
        else:
            out.append((CDROM_PATH if k.get("class") == "cdrom" else DISK_PATH) % i)
    return out


def fingerprint(path):
    """The channel-settings fingerprint the build wrote into path (its first word)."""
    with open(path) as f:
        return f.read().split()[0]


def snapshot(root):
    """Every entry under root: links by their target, files by their bytes."""
    out = {}
    for d, dirs, files in os.walk(root):
        for n in dirs + files:
            p = os.path.join(d, n)
            if os.path.islink(p):
                out[p] = ("link", os.readlink(p))
            elif os.path.isfile(p):
                with open(p, "rb") as f:
                    out[p] = ("file", f.read())
            else:
                out[p] = ("folder",)
    return out


def windows_name(path):
    """The name Wine's programs know a host path by."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def end_wine(environments):
    """Ends the Wine server of each environment's WINEPREFIX and waits for it to go, so that the
    prefix's folder can go too."""
    for env in environments:
        for flag in ("-k", "-w"):
            subprocess.run(["wineserver", flag], env=env, capture_output=True, timeout=120)
