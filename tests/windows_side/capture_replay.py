#!/usr/bin/env python3
"""gandrel-probe capture on a machine of virtual keys, replayed: for every example scenario and a
table of key behaviours, `gandrel-sim --windows DIR --probe 'capture FILE'` writes FILE, and
FILE replayed by either build answers CheckKeyExist with the same line (answer and wait_ms) and
the same transcript as the scenario's own keys; the transcripts name keys by their path, since
a capture lists them in the providers' order. A capture that a change breaks: exit code 3 with
the line naming the step, on both builds.

  capture_replay.py --sim GANDREL_SIM --dlls WIN32_BIN --examples DIR"""

import copy
import glob
import json
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # the source tree stays as it was checked out
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
import sim_suite  # noqa: E402
from sim_suite import check, windows_name  # noqa: E402

CHECK = {"library": "Gandrel", "export": "CheckKeyExist"}


def by_path(transcript, scenario):
    """The transcript with each key's number replaced by its path."""
    names = sim_suite.key_paths(scenario)
    out = []
    for line in transcript.splitlines():
        k, rest = line.split(" ", 1)
        out.append((names[int(k)] if k != "-1" else "-1") + " " + rest)
    return out


class Run(sim_suite.Sim):
    """gandrel-sim on the suite's scenarios, and the capture the probe makes of one's machine."""

    def __init__(self, a, work):
        super().__init__(a.sim, work, a.dlls)
        self.last_stdout = ""

    def capture(self, scenario, version=None):
        out = self.numbered("capture", ".json")
        arg = "capture " + windows_name(out) + ("" if version is None else " " + version)
        p = self.run(scenario, ["--probe", arg], windows=True)
        self.last_stdout = p.stdout
        return p, out


def first_line(stdout):
    lines = stdout.splitlines()
    return json.loads(lines[0]) if lines else None


def round_trip(run, name, scenario):
    """Captures the scenario's machine and replays it on both builds."""
    alone = dict(copy.deepcopy(scenario), calls=[CHECK])
    p0, t0 = run.transcribed(alone)
    want = first_line(p0.stdout)
    pc, path = run.capture(scenario, "1.2.3.5")
    check("%s: captured, exit code 0" % name, pc.returncode == 0 and os.path.exists(path),
          "exit %d\n  %s\n  %s" % (pc.returncode, pc.stdout, pc.stderr))
    if pc.returncode != 0:
        return None
    captured = json.load(open(path))
    for windows in (False, True):
        build = "windows" if windows else "host"
        p, t = run.transcribed(path, windows=windows)
        got = first_line(p.stdout)
        check("%s, replayed on the %s build: the same CheckKeyExist line and transcript, exit code 0" % (name, build),
              p.returncode == 0 and got == want and by_path(t, captured) == by_path(t0, alone),
              "exit %d %r\n  original %r\n  replay   %r\n  original transcript:\n    %s\n  replay transcript:\n    %s" %
              (p.returncode, p.stderr, want, got, "\n    ".join(by_path(t0, alone)), "\n    ".join(by_path(t, captured))))
    return captured


def cases(a, work):
    label = "QORCSP_19_73_2G"
    table = {
        "feature reports": [{"transport": "hid", "label": label}],
        "input/output reports": [{"transport": "hid", "reports": "input-output", "label": label}],
        "busy": [{"transport": "hid", "label": label, "busy": 5}],
        "disconnected": [{"transport": "hid", "label": label, "disconnected": 3}],
        "bad reads": [{"transport": "mass-storage", "label": label, "bad_reads": 2}],
        "secure channel": [{"transport": "hid", "label": label, "secure": True, "seed": "0A0B0C0D"},
                           {"transport": "mass-storage", "class": "cdrom", "label": "X", "secure": True}],
        "several keys of both transports": [
            {"transport": "hid", "label": "OTHER"}, {"transport": "mass-storage", "class": "cdrom", "label": label},
            {"transport": "hid", "reports": "input-output", "label": "X"}, {"transport": "mass-storage", "label": "Y"}],
        "refused answers": [{"transport": "mass-storage", "answers": {"SELECT DF01": "6A82"}},
                            {"transport": "hid", "label": label, "answers": {"GET INFO first": "6C20"}},
                            {"transport": "hid", "reports": "input-output", "answers": {"READ BINARY": "6B00"}}],
        "a key that never answers": [{"transport": "hid", "reports": "input-output", "silent": True}],
        "unopenable and not listed": [{"transport": "mass-storage", "unopenable": True},
                                      {"transport": "hid", "vendor_id": 4660}, {"transport": "hid", "label": label}],
    }
    run = Run(a, work)
    for example in sorted(glob.glob(os.path.join(a.examples, "*.json"))):
        round_trip(run, "example " + os.path.basename(example), json.load(open(example)))
    kept = None
    for name, keys in table.items():
        captured = round_trip(run, name, {"keys": keys, "calls": [CHECK]})
        if name == "feature reports":
            kept = captured
            check("feature reports: the capture's line counts 1 key in the singular",
                  captured is not None and len(captured["keys"]) == 1 and
                  ": 1 key with %d recorded calls;" % len(captured["keys"][0]["recorded"]) in run.last_stdout,
                  run.last_stdout)
        if name == "a key that never answers" and captured:
            steps = captured["keys"][0]["recorded"]
            check("a key that never answers: its read is recorded as one that never completed",
                  [s["call"] for s in steps] == ["write", "read"] and steps[1] == {"call": "read", "hangs": True},
                  json.dumps(steps))
        if name == "busy" and captured:
            steps = captured["keys"][0]["recorded"]
            check("busy: five polls of zeros between the first request and its reply",
                  [s["call"] for s in steps[:7]] == ["set_feature"] + ["get_feature"] * 6 and
                  all(s == {"call": "get_feature"} for s in steps[1:6]) and steps[6]["report"].startswith("0052"),
                  json.dumps(steps[:7]))

    # What the capture holds beside the keys.
    pc, path = run.capture({"keys": [], "calls": []}, "2.0.0.1")
    empty = json.load(open(path)) if pc.returncode == 0 else {}
    check("a machine with no keys: no keys, both QOR_Gandrel calls of the VERSION given, this build's fingerprint",
          empty.get("keys") == [] and [c.get("argument") for c in empty.get("calls", [])] == [None, "2.0.0.1", "2.0.0.1"]
          and len(empty.get("capture", {}).get("channel_fingerprint", "")) == 16, json.dumps(empty))
    p, _ = run.transcribed(path)
    check("a machine with no keys replays to 0", p.returncode == 0 and first_line(p.stdout)["result"] == 0,
          p.stdout + p.stderr)

    # The shipped probe itself, under Wine, which has no keys: its own import table is recorded.
    path = os.path.join(work, "wine.json")
    p = subprocess.run([os.path.join(a.dlls, "gandrel-wine.sh"), os.path.join(a.dlls, "gandrel-probe.exe"), "capture",
                        windows_name(path)], capture_output=True, text=True, timeout=900)
    wine = json.load(open(path)) if p.returncode == 0 and os.path.exists(path) else {}
    check("gandrel-probe.exe capture under Wine: exit code 0, no keys, the DLL's answer agrees",
          wine.get("keys") == [] and "Gandrel CheckKeyExist() = 0: the recorded check agrees" in p.stdout,
          "exit %d\n  %s\n  %s" % (p.returncode, p.stdout, p.stderr))
    if wine:
        r, _ = run.transcribed(path)
        check("... and replays to 0", r.returncode == 0 and first_line(r.stdout)["result"] == 0, r.stdout + r.stderr)

    # A capture the calls no longer follow, on both builds.
    if kept:
        n = len(kept["keys"][0]["recorded"])
        where = "gandrel-sim: recording not followed: key 0 (%s) at step " % (sim_suite.HID_PATH % 0)
        changed = copy.deepcopy(kept)
        steps = changed["keys"][0]["recorded"]
        steps[2]["frame"] = steps[2]["frame"][:-2] + "02"
        removed = copy.deepcopy(kept)
        del removed["keys"][0]["recorded"][3]
        extra = copy.deepcopy(kept)
        extra["keys"][0]["recorded"].append({"call": "set_feature", "frame": "4300020000"})
        cases = [
            ("a changed request byte", changed,
             where + "3 of %d: expected set_feature 43 00 09 00 A4 00 00 00 00 02 DF 02; received set_feature "
                     "43 00 09 00 A4 00 00 00 00 02 DF 01\n" % n),
            ("a reply removed", removed,
             where + "4 of %d: expected set_feature 43 00 09 00 A4 00 00 00 00 02 00 01; received get_feature\n"
             % (n - 1)),
            ("an extra request", extra,
             where + "%d of %d: expected set_feature 43 00 02 00 00; received nothing (the calls are over)\n"
             % (n + 1, n + 1)),
        ]
        for name, scenario, message in cases:
            path = run.write(scenario)
            for windows in (False, True):
                p, _ = run.transcribed(path, windows=windows)
                check("%s on the %s build: exit code 3 after the calls, and the exact line" %
                      (name, "windows" if windows else "host"),
                      p.returncode == 3 and p.stderr == message and len(p.stdout.splitlines()) == 3,
                      "exit %d %r\n  wanted %r" % (p.returncode, p.stderr, message))
        probe_verdicts(run, kept, changed, extra, where, n)
    recorded_example(run, a.examples)


def probe_verdicts(run, kept, changed, extra, where, n):
    """gandrel-probe's commands on a recorded machine: a recording not followed gives exit code 3 in
    place of the probe's answers (0, 1), with the same lines as the calls; the probe's own 2 wins.
    A recording holds one key check; `keys` makes two (the probe's, then the DLL's), and each
    replays it from its start, so both give the recording's verdict, and a step either leaves
    counts."""
    changed_line = (where + "3 of %d: expected set_feature 43 00 09 00 A4 00 00 00 00 02 DF 02; received set_feature "
                    "43 00 09 00 A4 00 00 00 00 02 DF 01\n" % n)
    cases = [
        ("key, the recording followed", kept, "key", 0, None),
        ("key, a changed request byte", changed, "key", 3, changed_line),
        ("keys, a changed request byte", changed, "keys", 3, changed_line),
        ("keys, the recording followed by both checks", kept, "keys", 0, None),
        ("keys, a step the probe's check leaves, which the DLL's then meets", extra, "keys", 3,
         where + "%d of %d: expected set_feature 43 00 02 00 00; received set_feature 43 00 07 80 32 00 02 00 00 FF\n"
         % (n + 1, n + 1)),
        ("registry, which makes no key check", kept, "registry", 3, where + "1 of %d: expected" % n),
        ("a usage error of the probe", changed, "key --no-such-option", 2, where + "1 of %d: expected" % n),
    ]
    for name, scenario, args, code, line in cases:
        p, _ = run.transcribed(scenario, ["--probe", args], True)
        said = [l for l in p.stderr.splitlines(True) if l.startswith("gandrel-sim: recording not followed")]
        check("--probe %s: exit code %d%s" % (name, code, ", and the line" if line else ", nothing said"),
              p.returncode == code and (said == [] if line is None else len(said) == 1 and said[0].startswith(line)),
              "exit %d, stdout %r\n  stderr %r\n  wanted %r" % (p.returncode, p.stdout, p.stderr, line))
        if args == "keys" and code == 0:
            check("--probe %s: the DLL's check agrees with the probe's" % name,
                  p.stdout.splitlines()[-1:] == ["Gandrel CheckKeyExist() = 1: a key of the provider is plugged in; the "
                                                 "probe's check agrees"], p.stdout)


def recorded_example(run, examples):
    """examples/recorded-keys.json, whose recorded check accepted a key: `keys` says so (exit code
    0, both checks agree), and `capture` records the same machine again, its check agreeing."""
    path = os.path.join(examples, "recorded-keys.json")
    p, _ = run.transcribed(path, ["--probe", "keys"], True)
    check("recorded-keys.json, --probe keys: exit code 0, a key, the DLL's check agrees",
          p.returncode == 0 and p.stdout.splitlines()[-1:] == [
              "Gandrel CheckKeyExist() = 1: a key of the provider is plugged in; the probe's check agrees"],
          "exit %d %r %r" % (p.returncode, p.stdout, p.stderr))
    out = run.numbered("recaptured", ".json")
    p, _ = run.transcribed(path, ["--probe", "capture " + out], True)
    check("recorded-keys.json, --probe capture: exit code 0, the recorded check agrees",
          p.returncode == 0 and p.stdout.splitlines()[-1:] == ["Gandrel CheckKeyExist() = 1: the recorded check agrees"],
          "exit %d %r %r" % (p.returncode, p.stdout, p.stderr))
    if os.path.exists(out):
        recorded, again = json.load(open(path)), json.load(open(out))
        check("... and its capture holds the recording's steps",
              [k["recorded"] for k in again["keys"]] == [k["recorded"] for k in recorded["keys"]],
              json.dumps(again["keys"])[:2000])


if __name__ == "__main__":
    sys.exit(sim_suite.suite(cases, "--sim", "--dlls", "--examples", scratch="gandrel-capture-"))
