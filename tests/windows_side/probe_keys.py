#!/usr/bin/env python3
"""gandrel-probe keys --trace where the real DLL meets virtual keys under Wine: the probe's own
code (gandrel-sim --windows DIR --probe ARGS) lists every device as the host build explains it,
shows the DLL's live trace lines among its own, and agrees with the DLL's CheckKeyExist.

  probe_keys.py --sim GANDREL_SIM --dlls WIN32_BIN"""

import os
import sys

sys.dont_write_bytecode = True  # the source tree stays as it was checked out
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
import sim_suite  # noqa: E402
from sim_suite import check  # noqa: E402

def cases(a, work):
    keys = {"keys": [{"transport": "hid", "label": "OTHER"},
                     {"transport": "mass-storage", "label": "QORCSP_19_73_2G", "bad_reads": 2, "secure": True},
                     {"transport": "hid", "reports": "input-output", "silent": True}],
            "calls": []}
    sim = sim_suite.Sim(a.sim, work, a.dlls)
    explained = sim.run(keys, ["--explain"]).stderr.splitlines()
    p = sim.run(keys, ["--probe", "keys --trace"], windows=True)
    out = p.stdout.splitlines()
    check("keys: exit code 0, a key of the provider is there", p.returncode == 0, "exit %d, stderr %r" % (p.returncode, p.stderr))
    check("keys: the DLL loaded and its file version first",
          bool(out) and out[0].startswith("Gandrel: Z:\\") and out[0].endswith("Gandrel.dll, file version 1.0.0.0"),
          "first line %r" % (out[:1],))
    devices = [l for l in out if l.startswith("device ") or " devices examined, " in l]
    check("keys: every device as the host build explains it", devices == explained,
          "probe:\n    %s\nhost --explain:\n    %s" % ("\n    ".join(devices), "\n    ".join(explained)))
    traces = [i for i, l in enumerate(out) if l.startswith("trace: [") and "SendCmd_BotU(READBUF_FLG) continue" in l]
    disk = [i for i, l in enumerate(out) if l.startswith("device ") and " mass-storage " in l]
    check("keys --trace: the mass-storage key's two retried reads, before its line",
          len(traces) == 2 and len(disk) == 1 and traces[-1] < disk[0], "\n    ".join(out))
    check("keys: the DLL's answer agrees", bool(out) and out[-1] == "Gandrel CheckKeyExist() = 1: a key of the "
          "provider is plugged in; the probe's check agrees", "last line %r" % (out[-1:],))

    # Two disks, the second retrying its reads: its trace lines come after the first disk's line,
    # each device's line as its examination ends.
    two = {"keys": [{"transport": "mass-storage", "label": "QORCSP_19_73_2G"},
                    {"transport": "mass-storage", "label": "QORCSP_19_73_2G", "bad_reads": 2}], "calls": []}
    p = sim.run(two, ["--probe", "keys --trace"], windows=True)
    out = p.stdout.splitlines()
    traces = [i for i, l in enumerate(out) if l.startswith("trace: [") and "SendCmd_BotU(READBUF_FLG) continue" in l]
    disks = [i for i, l in enumerate(out) if l.startswith("device ") and " mass-storage " in l]
    check("keys --trace: each device's trace lines between the line of the device before and its own",
          len(traces) == 2 and len(disks) == 2 and disks[0] < traces[0] and traces[-1] < disks[1], "\n    ".join(out))

    none = sim.run({"keys": [{"transport": "hid", "label": "X"}], "calls": []}, ["--probe", "keys"], windows=True)
    check("keys without a key of the provider: exit code 1", none.returncode == 1 and none.stdout.splitlines()[-1].startswith(
        "Gandrel CheckKeyExist() = 0"), "exit %d, %r" % (none.returncode, none.stdout))
    usage = sim.run(keys, ["--probe", "kyes"], windows=True)
    check("a usage error of the probe is its exit code 2", usage.returncode == 2 and "unknown command" in usage.stderr,
          "exit %d, %r" % (usage.returncode, usage.stderr))
    alone = sim.run(keys, ["--probe", "keys"])
    check("--probe needs --windows", alone.returncode == 2 and "needs --windows" in alone.stderr, alone.stderr)


if __name__ == "__main__":
    sys.exit(sim_suite.suite(cases, "--sim", "--dlls", scratch="gandrel-probe-keys-"))
