#!/usr/bin/env python3
"""Both builds answer alike: every scenario given runs through gandrel-sim on the simulated
Windows (Gandrel.so) and through gandrel-sim --windows (the real Gandrel.dll under Wine, its
device calls served by the same simulated machine), and the two must print the same lines, write
the same transcript and explain the key check (--explain) alike, byte for byte.

  parity.py --sim GANDREL_SIM --dlls WIN32_BIN [--examples DIR] [--table] [--versions]
            [--threads] [--random N] [--seed S]

--table runs the scenarios below, one per device behaviour; --versions runs a key under several
Windows versions and checks the lock names as well; --random N draws N valid scenarios from the
seed (the same seed draws the same scenarios); --threads makes calls on several threads at once
and checks, beyond the two builds agreeing, that the key check on two accepted keys answers 1
every time. Prints one line a scenario and exits 1 when any
pair differs, showing the scenario and the first difference."""

import argparse
import copy
import difflib
import json
import os
import random
import subprocess
import sys
import tempfile

PROVIDER = "HKLM\\Software\\Microsoft\\Cryptography\\Defaults\\Provider\\QORCSP_19_73_2G"
ORLA = "HKLM\\SOFTWARE\\Quintavel\\VEze_ORLA"
CHECK = {"library": "Gandrel", "export": "CheckKeyExist"}


def provider(version="1.2.3.4", with_type=True):
    entries = [
        {"key": PROVIDER, "name": "Signature", "type": "REG_BINARY", "data": "0102030405060708"},
        {"key": PROVIDER, "name": "Image Path", "type": "REG_SZ", "data": "C:\\Windows\\System32\\qorcsp.dll"},
        {"key": PROVIDER, "name": "Version", "type": "REG_SZ", "data": version},
    ]
    if with_type:
        entries.append({"key": PROVIDER, "name": "Type", "type": "REG_DWORD", "data": 1})
    return entries


def versions(*texts):
    return [{"library": "Gandrel", "export": "QOR_Gandrel", "argument": t} for t in texts]


def tessary(*texts):
    return [{"library": "Tessary", "export": "QOR_Gandrel", "argument": t} for t in texts]


def hid(**members):
    return dict({"transport": "hid", "label": "QORCSP_19_73_2G"}, **members)


def disk(**members):
    return dict({"transport": "mass-storage", "label": "QORCSP_19_73_2G"}, **members)


HID_PATH = "\\\\?\\hid#vid_14d6&pid_0001#%d&1a2b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}"
DISK_PATH = "\\\\?\\usbstor#disk&ven_velkarn&prod_k#%d&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"
REFERENCE_STRINGS = ["kbd", "KBD", "Global", "x\\y", ""]

TABLE = {
    "hid feature reports": {"keys": [hid()], "calls": [CHECK]},
    "hid input/output reports": {"keys": [hid(reports="input-output")], "calls": [CHECK]},
    "hid report lengths": {
        "keys": [hid(report_length=n) for n in (3, 4, 20, 64, 65, 1024, 1025)]
        + [hid(reports="input-output", report_length=n) for n in (4, 33, 1024)],
        "calls": [CHECK]},
    "hid command longer than a short report": {"keys": [hid(report_length=9), hid(report_length=13)],
                                               "calls": [CHECK]},
    "hid of another vendor": {"keys": [hid(vendor_id=0x1234), hid(label="CSP")], "calls": [CHECK]},
    "hid busy": {"keys": [hid(busy=3), hid(busy=250)], "calls": [CHECK]},
    "hid silent": {"keys": [hid(reports="input-output", silent=True), hid(silent=True), hid(reports="input-output")],
                   "calls": [CHECK]},
    "hid disconnected": {"keys": [hid(disconnected=2), hid(disconnected=25), hid(reports="input-output", disconnected=1)],
                         "calls": [CHECK]},
    "unopenable keys": {"keys": [hid(unopenable=True), disk(unopenable=True), hid(label="19")], "calls": [CHECK]},
    "mass-storage disk and cd-rom": {"keys": [disk(), disk(**{"class": "cdrom"})], "calls": [CHECK]},
    "mass-storage bad reads": {"keys": [disk(bad_reads=2), disk(**{"class": "cdrom", "bad_reads": 5}), disk(bad_reads=6)],
                               "calls": [CHECK]},
    "mass-storage path without the maker word": {
        "keys": [disk(path="\\\\?\\usbstor#disk&ven_other&prod_x#0001#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"),
                 disk(path="\\\\?\\usbstor#disk&ven_VELKARN&prod_x#0002#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}")],
        "calls": [CHECK]},
    "interface paths with a reference string": {
        "keys": [hid(path=HID_PATH % 1 + "\\kbd"), hid(reports="input-output", path=HID_PATH % 2 + "\\Global"),
                 disk(path=DISK_PATH % 3 + "\\x\\y"), disk(path=DISK_PATH % 4 + "\\"), hid(path=HID_PATH % 5)],
        "calls": [CHECK]},
    "secure channel": {"keys": [hid(secure=True, seed="01020304"), disk(secure=True, seed="A0B0C0D0"),
                                hid(reports="input-output", secure=True, seed="FFFFFFFF", label="csp")],
                       "calls": [CHECK]},
    "answer overrides": {
        "keys": [hid(answers={"SELECT DF01": "6A82"}), hid(answers={"SELECT 0001": "6A82"}),
                 hid(answers={"READ BINARY": "0000"}), hid(answers={"READ BINARY": "6B00"}),
                 hid(answers={"GET INFO first": "6C20"}), hid(answers={"GET INFO": "6C10"}),
                 disk(answers={"GET INFO": "6D00"}), disk(answers={"SELECT DF01": "9000", "READ BINARY": "0000"})],
        "calls": [CHECK]},
    "labels": {"keys": [hid(label=l) for l in ("QORCSP_19_73_2G_A", "qorcsp_19_73_2g", "OTHERCSP", "")]
               + [{"transport": "hid", "label_hex": "00414243", "label_length": 3}, hid(label="CSP", label_length=0),
                  hid(label="XYZ", label_length=255), hid(label="CSP", label_length=200)],
               "calls": [CHECK]},
    "several keys of both transports": {
        "keys": [hid(label="OTHER"), disk(label="OTHER"), hid(reports="input-output", label="OTHER"),
                 disk(**{"class": "cdrom", "label": "19_73"}), hid()],
        "calls": [CHECK, CHECK]},
    "plug-in modules": {
        "keys": [hid()],
        "modules": [{"file": "TSP_A.dll", "type": 3, "devices": ["KEY1", "KEY2"]}, {"file": "TSP_B.dll", "type": 3},
                    {"file": "TSP_NoType.dll", "devices": ["X"]}, {"file": "TSP_Neg.dll", "type": -5}],
        "calls": [CHECK]},
    "version exports": {
        "registry": provider() + [{"key": ORLA, "name": "DisplayVersion", "type": "REG_DWORD", "data": 1234}],
        "calls": versions("1.2.3.5", "1.2.3.4", "1.2.3.3", "1.2.3", "", "10000.0.0.0", " 1.2.3.5", "1 .2.3.5",
                          "1.2.3.4.5", "-1.0.0.0")
        + [{"library": "Gandrel", "export": "QOR_Gandrel"}, {"library": "Tessary", "export": "QOR_Gandrel"}]
        + tessary("1.2.3.5", "1.2.3.4", "1.2.3.3", "0x4D3", "02322", "1.2.3.4.5", "abc", "")},
    "provider entry variants": {
        "registry": provider("9.9.9.9", with_type=False)
        + [{"key": ORLA, "name": "DisplayVersion", "type": "REG_SZ", "data": "1234"}],
        "calls": versions("9.9.9.10", "9.9.9.9") + tessary("1.2.3.4")},
    "long version value": {
        "registry": provider("1.2.3.4" + "x" * 120) + [{"key": ORLA, "name": "DisplayVersion", "type": "REG_QWORD", "data": 5}],
        "calls": versions("1.2.3.5", "1.2.3.4") + tessary("6")},
    "waits of each call apart": {"keys": [hid(busy=3), hid(disconnected=2), disk(bad_reads=2)],
                                 "calls": versions("1.2.3.5") + [CHECK, CHECK] + tessary("1.0.0.1")},
    "arguments cut at a NUL": {"registry": provider() + [{"key": ORLA, "name": "DisplayVersion", "type": "REG_DWORD", "data": 1001}],
                               "calls": versions("1.2.3.5\u00009.9.9.9", "\u0000") + tessary("1.0\u0000.0.1")},
    "hives by their long and lower-case names": {
        "registry": [dict(e, key=e["key"].replace("HKLM", "HKEY_LOCAL_MACHINE")) for e in provider("2.0.0.0")]
        + [{"key": ORLA.replace("HKLM", "hklm"), "name": "DisplayVersion", "type": "REG_QWORD", "data": 18446744073709551615}],
        "calls": versions("1.2.3.5", "2.0.0.1") + tessary("1.2.3.4")},
    "unelevated Windows 10": {"windows": {"platform": 2, "major": 10, "minor": 0, "build": 19045, "elevated": False},
                              "registry": provider(), "keys": [hid(), disk()], "calls": versions("1.2.3.5") + [CHECK]},
}

# Calls on several threads at once: the lines count the answers, the transcript holds each call's
# frames key by key (see README), so both builds still agree byte for byte.
ACCEPTED = [hid(label="CSP"), disk(**{"class": "cdrom", "label": "qorcsp_19_73_2g", "secure": True, "seed": "0A0B0C0D"})]
THREADS = {
    "check on 4 threads, 500 calls each": (
        {"registry": provider(), "keys": ACCEPTED, "calls": [dict(CHECK, threads=4, repeat=500)]},
        ['{"library":"Gandrel","export":"CheckKeyExist","threads":4,"repeat":500,"results":{"1":2000},"wait_ms":0}']),
    "every export on threads, between calls made once": (
        {"registry": provider() + [{"key": ORLA, "name": "DisplayVersion", "type": "REG_DWORD", "data": 1001}],
         "keys": ACCEPTED + [hid(busy=3), hid(reports="input-output", label="OTHER", disconnected=2)],
         "calls": [CHECK, dict(CHECK, threads=8, repeat=20)] + [dict(c, threads=3, repeat=4) for c in versions("1.2.3.5")]
         + [dict(c, repeat=5) for c in tessary("1.0.0.1")] + [CHECK]},
        None),
}

# Lock names depend on the Windows version: none before NT 5, "Global\" on 2000 to 2003,
# "Session\<n>\" from Vista on.
VERSIONS = {
    "Windows 98": ({"platform": 1, "major": 4, "minor": 10, "build": 1998}, ""),
    "Windows NT 4.0": ({"platform": 2, "major": 4, "minor": 0, "build": 1381}, ""),
    "Windows XP": ({"platform": 2, "major": 5, "minor": 1, "build": 2600}, "Global\\"),
    "Windows 7": ({"platform": 2, "major": 6, "minor": 1, "build": 7601}, "Session\\1\\"),
    "Windows 8.1": ({"platform": 2, "major": 6, "minor": 3, "build": 9600}, "Session\\1\\"),
    "Windows 10": ({"platform": 2, "major": 10, "minor": 0, "build": 19045}, "Session\\1\\"),
}


def random_scenario(rng):
    """A valid scenario drawn from the members gandrel-sim knows."""
    labels = ["QORCSP_19_73_2G", "qorcsp", "CSP", "19", "2G", "OTHER", "", "QORCSP_19_73_2G_A", "q", "73_2"]
    words = ["9000", "6A82", "6D00", "0000", "6C10", "6C20", "6B00", "6982", "6700"]
    keys = []
    for i in range(rng.randint(0, 5)):
        k = {"transport": rng.choice(["hid", "mass-storage"])}
        if rng.random() < 0.9:
            k["label"] = rng.choice(labels)
        else:
            k["label_hex"] = "".join(rng.choice(["00", "41", "51", "5F", "FF", "61"]) for _ in range(rng.randint(0, 6)))
        if rng.random() < 0.2:
            k["label_length"] = rng.choice([0, 1, 3, 15, 16, 254, 255])
        if rng.random() < 0.3:
            k["secure"] = True
            k["seed"] = "%08X" % rng.getrandbits(32)
        if rng.random() < 0.25:
            kinds = ["SELECT DF01", "SELECT 0001", "READ BINARY", "GET INFO", "GET INFO first"]
            k["answers"] = {kind: rng.choice(words) for kind in rng.sample(kinds, rng.randint(1, 2))}
        if rng.random() < 0.1:
            k["unopenable"] = True
        if k["transport"] == "hid":
            if rng.random() < 0.4:
                k["reports"] = "input-output"
            if rng.random() < 0.3:
                k["report_length"] = rng.choice([3, 4, 8, 16, 64, 65, 129, 513, 1024, 1025])
            if rng.random() < 0.1:
                k["vendor_id"] = rng.choice([0x14D5, 0x0001, 0xFFFF])
            if rng.random() < 0.2:
                k["busy"] = rng.choice([1, 5, 199, 200, 201])
            if rng.random() < 0.2:
                k["disconnected"] = rng.choice([1, 3, 20, 21])
            if rng.random() < 0.05:
                k["silent"] = True
        else:
            if rng.random() < 0.5:
                k["class"] = "cdrom"
            if rng.random() < 0.3:
                k["bad_reads"] = rng.choice([1, 3, 5, 6])
            if rng.random() < 0.1:
                k["path"] = "\\\\?\\usbstor#disk&ven_%s&prod_k#%04d&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}" % (
                    rng.choice(["Velkarn", "VELKARN", "other"]), i)
        if rng.random() < 0.15:
            # A reference string after the interface class puts a backslash into the lock name.
            if "path" not in k:
                k["path"] = (HID_PATH if k["transport"] == "hid" else DISK_PATH) % i
            k["path"] += "\\" + rng.choice(REFERENCE_STRINGS)
        keys.append(k)
    registry = []
    if rng.random() < 0.6:
        registry += provider(rng.choice(["1.2.3.4", "1.0.0.0", "2.0.0.10", "abc", "1.2.3", "10000.1.1.1"]),
                             with_type=rng.random() < 0.8)
    if rng.random() < 0.6:
        t = rng.choice(["REG_DWORD", "REG_SZ", "REG_QWORD", "REG_BINARY"])
        data = {"REG_DWORD": rng.choice([0, 1001, 1234, 4294967295]), "REG_SZ": "1234",
                "REG_QWORD": 1234, "REG_BINARY": "D2040000"}[t]
        registry.append({"key": ORLA, "name": "DisplayVersion", "type": t, "data": data})
    modules = []
    for i in range(rng.randint(0, 3)):
        m = {"file": "TSP_R%d.dll" % i}
        if rng.random() < 0.8:
            m["type"] = rng.choice([1, 2, 3, 5, 128, -1])
        if rng.random() < 0.5:
            m["devices"] = ["D%d" % j for j in range(rng.randint(1, 3))]
        modules.append(m)
    offers = ["1.2.3.5", "1.2.3.4", "1.0.0.0", "9.9.9.9", "1.2.3", "", "0x10", "1.2.3.4.5", "-1.0.0.0"]
    calls = []
    for _ in range(rng.randint(1, 5)):
        c = rng.random()
        if c < 0.45:
            calls.append(CHECK)
        elif c < 0.75:
            calls += versions(rng.choice(offers))
        else:
            calls += tessary(rng.choice(offers))
    scenario = {"keys": keys, "calls": calls}
    if registry:
        scenario["registry"] = registry
    if modules:
        scenario["modules"] = modules
    if rng.random() < 0.5:
        w, _ = rng.choice(list(VERSIONS.values()))
        scenario["windows"] = dict(w, elevated=rng.random() < 0.7)
    return scenario


def run(sim, args, scenario, workdir):
    path = os.path.join(workdir, "scenario.json")
    transcript = os.path.join(workdir, "transcript.txt")
    with open(path, "w") as f:
        json.dump(scenario, f)
    if os.path.exists(transcript):
        os.remove(transcript)
    p = subprocess.run([sim] + args + ["--explain", "--transcript", transcript, path], capture_output=True, text=True,
                       timeout=600)
    text = open(transcript).read() if os.path.exists(transcript) else ""
    return p.returncode, p.stdout, p.stderr, text


def compare(name, scenario, sim, dlls, workdir):
    """Returns the output and the transcript when both builds agree, else None after showing the
    difference."""
    host = run(sim, [], scenario, workdir)
    win = run(sim, ["--windows", dlls], scenario, workdir)
    problems = []
    if host[0] != 0 or win[0] != 0:
        problems.append("exit codes %d (host) and %d (Windows); stderr:\n%s%s" % (host[0], win[0], host[2], win[2]))
    if len(host[1].splitlines()) != len(scenario["calls"]):
        problems.append("the host build printed %d lines for %d calls" % (len(host[1].splitlines()), len(scenario["calls"])))
    # Standard error holds the key check explained device by device (--explain).
    for what, a, b in (("output", host[1], win[1]), ("transcript", host[3], win[3]), ("explanation", host[2], win[2])):
        if a != b:
            diff = difflib.unified_diff(a.splitlines(), b.splitlines(), "host build", "Windows build", lineterm="", n=2)
            problems.append("%s differs:\n%s" % (what, "\n".join(list(diff)[:40])))
    if problems:
        print("DIFFERENT: %s\n  scenario: %s\n  %s" % (name, json.dumps(scenario), "\n  ".join(problems)))
        return None
    print("same: %s (%d lines, %d transcript lines)" % (name, len(host[1].splitlines()), len(host[3].splitlines())))
    return host[1], host[3]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sim", required=True)
    ap.add_argument("--dlls", required=True)
    ap.add_argument("--examples")
    ap.add_argument("--table", action="store_true")
    ap.add_argument("--versions", action="store_true")
    ap.add_argument("--threads", action="store_true")
    ap.add_argument("--random", type=int, default=0)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()

    scenarios = []
    if a.examples:
        for f in sorted(os.listdir(a.examples)):
            if f.endswith(".json"):
                with open(os.path.join(a.examples, f)) as fh:
                    scenarios.append(("examples/" + f, json.load(fh), None))
    if a.table:
        scenarios += [(name, s, None) for name, s in TABLE.items()]
    if a.versions:
        for name, (windows, prefix) in VERSIONS.items():
            s = {"windows": windows, "keys": [hid(), disk(**{"class": "cdrom"})], "calls": [CHECK]}
            scenarios.append((name, s, prefix))
    expected_lines = {}
    if a.threads:
        for name, (s, lines) in THREADS.items():
            scenarios.append((name, s, None))
            expected_lines[name] = lines
    rng = random.Random(a.seed)
    for i in range(a.random):
        scenarios.append(("random %d of seed %d" % (i, a.seed), random_scenario(rng), None))

    failed = 0
    with tempfile.TemporaryDirectory(prefix="gandrel-parity-") as workdir:
        for name, scenario, prefix in scenarios:
            agreed = compare(name, copy.deepcopy(scenario), a.sim, a.dlls, workdir)
            if agreed is None:
                failed += 1
                continue
            output, transcript = agreed
            if expected_lines.get(name) is not None:
                got = output.splitlines()
                if got != expected_lines[name]:
                    print("DIFFERENT: %s: lines %s, not %s" % (name, got, expected_lines[name]))
                    failed += 1
            if prefix is not None:
                locks = [l.split(" L ", 1)[1] for l in transcript.splitlines() if " L " in l]
                base = "DTM_434A618B-F0E8-4dc7-B3A9-87ADA95C878A_"
                if len(locks) < 2 or any(not l.startswith(prefix + base) for l in locks):
                    print("DIFFERENT: %s: lock names %s do not start with %r" % (name, locks, prefix + base))
                    failed += 1
    print("%d scenarios, %d different" % (len(scenarios), failed))
    return 1 if failed or not scenarios else 0


if __name__ == "__main__":
    sys.exit(main())
