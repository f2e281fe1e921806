#!/usr/bin/env python3
"""gandrel-sim --windows and gandrel-wine.sh in both kinds of Wine prefix: a prefix they make is
32-bit unless WINEARCH=win64 says otherwise, an existing one keeps its kind whatever WINEARCH was
when it was made, and a 64-bit prefix (WoW64) answers exactly as a 32-bit one: the same lines and
the same frames. A prefix Wine refuses, or a runner it cannot start, ends the run with Wine's own
reason, in one line, exit 2, and the prefix stays as it was.

  prefix_kinds.py --sim GANDREL_SIM --dlls WIN32_BIN --examples EXAMPLES"""

import hashlib
import json
import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # the source tree stays as it was checked out
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
import sim_suite  # noqa: E402
from sim_suite import check  # noqa: E402

# The registry values go where the 32-bit DLLs read, whatever the prefix's kind.
REGISTRY = {
    "registry": [
        {"key": r"HKLM\Software\Microsoft\Cryptography\Defaults\Provider\QORCSP_19_73_2G", "name": "Signature",
         "type": "REG_BINARY", "data": "0102030405060708"},
        {"key": r"HKLM\Software\Microsoft\Cryptography\Defaults\Provider\QORCSP_19_73_2G", "name": "Image Path",
         "data": "C:\\Windows\\System32\\qorcsp.dll"},
        {"key": r"HKLM\Software\Microsoft\Cryptography\Defaults\Provider\QORCSP_19_73_2G", "name": "Version",
         "data": "3.0.0.0"},
        {"key": r"HKLM\SOFTWARE\Quintavel\VEze_ORLA", "name": "DisplayVersion", "type": "REG_DWORD", "data": 3000},
    ],
    "keys": [{"transport": "mass-storage", "class": "cdrom", "label": "qorcsp", "secure": True, "seed": "0A0B0C0D"}],
    "calls": [
        {"library": "Gandrel", "export": "QOR_Gandrel", "argument": "3.0.0.0"},
        {"library": "Gandrel", "export": "QOR_Gandrel", "argument": "2.9.9.9"},
        {"library": "Tessary", "export": "QOR_Gandrel", "argument": "3.0.0.1"},
        {"library": "Gandrel", "export": "CheckKeyExist"},
    ],
}


def kind_of(prefix):
    """The kind Wine noted at the top of the prefix's registry, or None."""
    try:
        with open(os.path.join(prefix, "system.reg"), errors="replace") as f:
            for _, line in zip(range(8), f):
                if line.startswith("#arch="):
                    return line.strip()[len("#arch="):]
    except OSError:
        pass
    return None


def environment(prefix, arch):
    env = {k: v for k, v in os.environ.items() if k not in ("WINEPREFIX", "WINEARCH")}
    env["WINEPREFIX"] = prefix
    if arch:
        env["WINEARCH"] = arch
    return env


def cases(a, work):
    scenarios = {"default": os.path.join(a.examples, "default.json"), "faults": os.path.join(a.examples, "faults.json")}
    path = os.path.join(work, "registry.json")
    with open(path, "w") as f:
        json.dump(REGISTRY, f)
    scenarios["registry"] = path

    sim_runs = sim_suite.Sim(a.sim, work, a.dlls)

    def sim(name, prefix, arch, host=False):
        return sim_runs.transcribed(scenarios[name], windows=not host, env=environment(prefix, arch))

    host = {}
    for name in scenarios:
        p, frames = sim(name, os.path.join(work, "unused"), None, host=True)
        host[name] = p.stdout + frames
    check("the host build answers every scenario", all(host[n].count("\n") >= 3 for n in scenarios), repr(host))

    # Each prefix made by the first run in it; then the second kind's prefix run again
    # without WINEARCH, as a user's existing 64-bit prefix is.
    p32 = os.path.join(work, "made-without-winearch")
    p64 = os.path.join(work, "made-with-win64")
    runs = [("a new prefix, WINEARCH unset", p32, None, "win32"),
            ("a new prefix, WINEARCH=win64", p64, "win64", "win64"),
            ("an existing 64-bit prefix, WINEARCH unset", p64, None, "win64"),
            ("an existing 32-bit prefix, WINEARCH unset", p32, None, "win32")]
    for what, prefix, arch, kind in runs:
        for name in scenarios:
            p, frames = sim(name, prefix, arch)
            check("%s: %s answers as the host build, the same frames" % (what, name),
                  p.returncode == 0 and p.stdout + frames == host[name],
                  "exit %d, stderr %r\n  got:\n%s\n  host:\n%s" % (p.returncode, p.stderr, p.stdout + frames, host[name]))
        check("%s: the prefix is %s" % (what, kind), kind_of(prefix) == kind, "kind %r" % kind_of(prefix))

    # gandrel-wine.sh alone: the program really runs under WoW64 in the 64-bit prefix, and
    # in the 32-bit one it does not (windows_shape checks the shape it is told).
    wine = os.path.join(a.dlls, "gandrel-wine.sh")
    shape = os.path.join(a.dlls, "windows_shape.exe")
    for prefix, kind in ((p64, "win64"), (p32, "win32")):
        p = subprocess.run([wine, shape, kind], capture_output=True, text=True, env=environment(prefix, None),
                           timeout=600)
        check("gandrel-wine.sh with WINEARCH unset keeps the %s prefix's kind" % kind,
              p.returncode == 0 and "FAILED" not in p.stdout and kind_of(prefix) == kind,
              "exit %d\n%s%s" % (p.returncode, p.stdout, p.stderr))

    # What Wine refuses: its own words, in one line, exit 2, nothing on standard output.
    other = os.path.join(work, "owned-by-someone-else")
    os.mkdir(other)
    refusals = [("WINEARCH=win32 on a 64-bit prefix", p64, "win32",
                 "wine: WINEARCH set to win32 but '%s' is a 64-bit installation." % p64),
                ("WINEARCH=win64 on a 32-bit prefix", p32, "win64",
                 "wine: WINEARCH set to win64 but '%s' is a 32-bit installation." % p32)]
    if os.geteuid() == 0:
        os.chown(other, 65534, 65534)
        refusals.append(("a prefix folder owned by someone else", other, None, "wine: '%s' is not owned by you" % other))
    else:
        print("skipped here: a prefix folder owned by someone else (needs root to make one)")
    for what, prefix, arch, said in refusals:
        kind = kind_of(prefix)
        p, _ = sim("default", prefix, arch)
        lines = p.stderr.splitlines()
        check("%s: gandrel-sim says what Wine said, in one line, exit 2" % what,
              p.returncode == 2 and p.stdout == "" and len(lines) == 1 and
              lines[0] == "gandrel-sim: the Windows runner did not start under Wine: " + said,
              "exit %d, stdout %r, stderr %r" % (p.returncode, p.stdout, p.stderr))
        p = subprocess.run([wine, shape, "win32"], capture_output=True, text=True, env=environment(prefix, arch),
                           timeout=600)
        check("%s: gandrel-wine.sh fails with Wine's line" % what,
              p.returncode != 0 and said in p.stderr.splitlines(), "exit %d, stderr %r" % (p.returncode, p.stderr))
        check("%s: the prefix is as it was" % what, kind_of(prefix) == kind, "kind %r, was %r" % (kind_of(prefix), kind))

    # A runner Wine cannot start: Wine's start.exe says why on standard output, where the
    # runner's messages go, and gandrel-sim passes that on as Wine's reason.
    broken = os.path.join(work, "build", "bin")
    os.makedirs(broken)
    open(os.path.join(work, "build", "CMakeCache.txt"), "w").close()
    for f in os.listdir(a.dlls):
        if f.endswith((".dll", ".sha256", ".sh")):
            shutil.copy2(os.path.join(a.dlls, f), broken)
    with open(os.path.join(broken, "gandrel-runner.exe"), "w") as f:
        f.write("not a program\n")
    # ... which its build made, so that gandrel-sim runs it (it checks the runner's SHA-256 too).
    with open(os.path.join(broken, "gandrel-runner.exe.sha256"), "w") as f:
        f.write(hashlib.sha256(b"not a program\n").hexdigest() + "  gandrel-runner.exe\n")
    direct = subprocess.run([wine, os.path.join(broken, "gandrel-runner.exe")], capture_output=True, text=True,
                            env=environment(p32, None), timeout=600)
    said = "; ".join(l for l in (direct.stdout + direct.stderr).splitlines() if l.strip())
    p = subprocess.run([a.sim, "--windows", broken, scenarios["default"]], capture_output=True, text=True,
                       env=environment(p32, None), timeout=900)
    check("a runner Wine cannot start: gandrel-sim says what Wine said, in one line, exit 2",
          direct.returncode != 0 and said != "" and p.returncode == 2 and p.stdout == "" and
          p.stderr == "gandrel-sim: the Windows runner did not start under Wine: " + said + "\n",
          "wine: exit %d, said %r; gandrel-sim: exit %d, stdout %r, stderr %r" %
          (direct.returncode, said, p.returncode, p.stdout, p.stderr))

    sim_suite.end_wine([environment(prefix, None) for prefix in (p32, p64)])


if __name__ == "__main__":
    sys.exit(sim_suite.suite(cases, "--sim", "--dlls", "--examples", scratch="gandrel-prefix-kinds-"))
