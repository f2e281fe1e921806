#!/usr/bin/env python3
"""Names at and past the limits Windows sets give the same answer on both builds: a scenario at a
limit runs alike (the same lines, exit 0), one past it is refused alike by the scenario reader,
in one line naming the member and the rule.

  odd_names.py --sim GANDREL_SIM --dlls WIN32_BIN"""

import json
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # the source tree stays as it was checked out
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
import sim_suite  # noqa: E402
from sim_suite import check  # noqa: E402

PROVIDER = "HKLM\\Software\\Microsoft\\Cryptography\\Defaults\\Provider\\QORCSP_19_73_2G"
CALLS = [{"library": "Gandrel", "export": "CheckKeyExist"}, {"library": "Tessary", "export": "QOR_Gandrel", "argument": "1.0.0.1"}]


def machine(registry=(), keys=None, modules=()):
    base = [{"key": PROVIDER, "name": "Version", "type": "REG_SZ", "data": "1.2.3.4"},
            {"key": "HKLM\\SOFTWARE\\Quintavel\\VEze_ORLA", "name": "DisplayVersion", "type": "REG_DWORD", "data": 1001}]
    return {"registry": base + list(registry), "keys": keys or [{"transport": "hid", "label": "QORCSP_19_73_2G"}],
            "modules": list(modules), "calls": CALLS}


def value(key, name="v"):
    return {"key": key, "name": name, "type": "REG_SZ", "data": "1"}


# At the limits: both builds run them alike.
AT_LIMITS = [
    ("a key name of 255 bytes", machine([value("HKLM\\X\\" + "k" * 255)])),
    ("260 bytes below the hive", machine([value("HKLM\\SOFTWARE\\" + "k" * 251)])),
    ("a value name of 16383 bytes", machine([value("HKLM\\SOFTWARE\\A", "n" * 16383)])),
    ("a module file of 255 bytes", machine(modules=[{"file": "TSP_" + "T" * 247 + ".dll", "type": 3, "devices": ["K"]}])),
    ("a short device path", machine(keys=[{"transport": "hid", "path": "\\\\?\\x", "label": "QORCSP_19_73_2G"}])),
]

# Past them: both builds refuse them alike.
PAST_LIMITS = [
    ("a key path without \\\\?\\", machine(keys=[{"transport": "hid", "path": "hid#vid_14d6&pid_0001#1"}]),
     "member keys[0].path must be a device interface path"),
    ("a key name of 256 bytes", machine([value("HKLM\\X\\" + "k" * 256)]),
     "member registry[2].key has a part longer than 255 bytes"),
    ("261 bytes below the hive", machine([value("HKLM\\SOFTWARE\\" + "k" * 252)]),
     "member registry[2].key is longer than 260 bytes below its hive"),
    ("a value name of 16384 bytes", machine([value("HKLM\\SOFTWARE\\A", "n" * 16384)]),
     "member registry[2].name is longer than 16383 bytes"),
    ("a module file .", machine(modules=[{"file": ".", "type": 3}]), "member modules[0].file must be a file name, not . or .."),
    ("a module file ..", machine(modules=[{"file": "..", "type": 3}]), "member modules[0].file must be a file name, not . or .."),
    ("a module file of 256 bytes", machine(modules=[{"file": "TSP_" + "T" * 248 + ".dll", "type": 3}]),
     "member modules[0].file is longer than 255 bytes"),
]

def cases(a, work):
    def both(s):
        path = os.path.join(work, "s.json")
        with open(path, "w") as f:
            json.dump(s, f)
        host = subprocess.run([a.sim, path], capture_output=True, text=True, timeout=300)
        win = subprocess.run([a.sim, "--windows", a.dlls, path], capture_output=True, text=True, timeout=600)
        return host, win

    for name, s in AT_LIMITS:
        host, win = both(s)
        check(name + ": both builds give the same lines", host.returncode == 0 and win.returncode == 0 and
              host.stdout == win.stdout and host.stdout.count("\n") == len(CALLS),
              "host %d %r %r\n  windows %d %r %r" % (host.returncode, host.stdout, host.stderr, win.returncode,
                                                   win.stdout, win.stderr))
    for name, s, rule in PAST_LIMITS:
        host, win = both(s)
        check(name + ": both builds refuse it alike, naming the member and the rule",
              host.returncode == 2 and win.returncode == 2 and host.stderr == win.stderr and
              host.stderr.startswith("gandrel-sim: " + rule) and host.stderr.count("\n") == 1,
              "host %d %r\n  windows %d %r" % (host.returncode, host.stderr, win.returncode, win.stderr))
    # A transcript never overwrites a file the run takes from the DLL folder.
    dll = os.path.join(a.dlls, "Gandrel.dll")
    with open(dll, "rb") as f:
        before = f.read()
    path = os.path.join(work, "s.json")
    p = subprocess.run([a.sim, "--windows", a.dlls, "--transcript", dll, path], capture_output=True, text=True,
                       timeout=300)
    with open(dll, "rb") as f:
        after = f.read()
    check("--transcript DIR/Gandrel.dll is refused and the DLL left as it is",
          p.returncode == 2 and "is a file the run takes from" in p.stderr and after == before and len(before) > 0,
          p.stderr)


if __name__ == "__main__":
    sys.exit(sim_suite.suite(cases, "--sim", "--dlls", scratch="gandrel-odd-names-"))
