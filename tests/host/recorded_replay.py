#!/usr/bin/env python3
"""Recorded keys replayed by the host build's gandrel-sim, no Wine needed: recordings derived
from a virtual key's transcript answer the same line and transcript as the key did; written
by hand, their busy polls, failed sends, hanging reads and times move the virtual clock as a
real key's would; a recording the calls leave is exit code 3 with the exact line; a capture of
other channel settings and malformed steps are refused.

  recorded_replay.py --sim GANDREL_SIM --fingerprint FILE"""

import copy
import json
import os
import sys

sys.dont_write_bytecode = True  # the source tree stays as it was checked out
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
import sim_suite  # noqa: E402
from sim_suite import check  # noqa: E402

CHECK = [{"library": "Gandrel", "export": "CheckKeyExist"}]
HID0 = sim_suite.HID_PATH % 0


def derive(scenario, transcript):
    """The recording a key whose every poll answered at once would leave: its transcript's frames."""
    rec = copy.deepcopy(scenario)
    steps = {}
    for line in transcript.splitlines():
        k, direction, data = line.split(" ", 2)
        if direction not in "CR":
            continue
        key = rec["keys"][int(k)]
        hid = key.get("transport", "hid") == "hid"
        io = key.get("reports") == "input-output"
        s = steps.setdefault(int(k), [])
        if direction == "C":
            s.append({"call": ("write" if io else "set_feature") if hid else "write", "frame": data})
        elif hid:
            s.append({"call": "read" if io else "get_feature", "report": "00" + data})
            if io:
                s[-1]["count"] = 513
        else:
            s.append({"call": "read", "frame": data, "count": len(data) // 2})
    for i, key in enumerate(rec["keys"]):
        for m in ("label", "label_hex", "secure", "seed", "answers"):
            key.pop(m, None)
        key["recorded"] = steps.get(i, [])
    return rec


def cases(a, work):
    own = sim_suite.fingerprint(a.fingerprint)
    sim = sim_suite.Sim(a.sim, work)

    # Derived from what virtual keys said: the same line and the same transcript.
    table = {
        "feature reports": [{"transport": "hid", "label": "QORCSP_19_73_2G"}],
        "input/output reports": [{"transport": "hid", "reports": "input-output", "label": "QORCSP_19_73_2G"}],
        "secure channel, both transports": [
            {"transport": "hid", "label": "QORCSP_19_73_2G", "secure": True, "seed": "0A0B0C0D"},
            {"transport": "mass-storage", "class": "cdrom", "label": "OTHER", "secure": True}],
        "refused answers": [{"transport": "mass-storage", "answers": {"SELECT DF01": "6A82"}},
                            {"transport": "hid", "label": "X", "answers": {"GET INFO first": "6C20"}}],
    }
    for name, keys in table.items():
        orig = {"keys": keys, "calls": CHECK}
        p0, t0 = sim.transcribed(orig)
        p1, t1 = sim.transcribed(derive(orig, t0))
        check("derived recording, %s: the same line and transcript, exit code 0" % name,
              p1.returncode == 0 and p1.stdout == p0.stdout and t1 == t0 and t0.count(" C ") > 0,
              "exit %d %r\n  original %r\n  replay %r\n  transcripts equal: %s" %
              (p1.returncode, p1.stderr, p0.stdout, p1.stdout, t1 == t0))

    # Written by hand: what a real key does between its answers costs the library's pauses.
    info = "430007803200020000FF"
    hand = {"keys": [{"transport": "hid", "recorded": [
        {"call": "set_feature", "frame": info, "error": 1167},
        {"call": "set_feature", "frame": info, "ms": 7},
        {"call": "get_feature"}, {"call": "get_feature"},
        {"call": "get_feature", "report": "0052000290"}]}], "calls": CHECK}
    p, t = sim.transcribed(hand)
    line = json.loads(p.stdout.splitlines()[0]) if p.stdout else {}
    # One disconnected send (1000 ms), 7 ms of the key's own, two busy polls (100 ms each).
    check("busy polls, a disconnected send and a step's time on the virtual clock: wait_ms 1207",
          line.get("wait_ms") == 1207 and p.returncode == 3, "%r %r" % (p.stdout, p.stderr))
    check("a recorded send that reached the key is in the transcript with the reply a poll brought",
          ("0 C %s\n0 R 5200029000\n" % info) in t and t.count(" C ") == 1, repr(t))
    check("the next command, beyond the recording's end: exit code 3 naming it and the true position",
          p.stderr.endswith("(%s) after its last step, 5 of 5: the recording is over; received set_feature "
                            "43 00 09 00 A4 00 00 00 00 02 DF 01\n" % HID0), p.stderr)
    p = sim.run({"keys": [{"transport": "hid", "recorded": []}], "calls": CHECK})
    check("a call to a key whose recording holds no step: exit code 3, no step named",
          p.returncode == 3 and p.stderr == "gandrel-sim: recording not followed: key 0 (%s), whose recording holds "
          "no step: received set_feature 43 00 07 80 32 00 02 00 00 FF\n" % HID0, p.stderr)

    hang = {"keys": [{"transport": "hid", "reports": "input-output", "recorded": [
        {"call": "write", "frame": info}, {"call": "read", "hangs": True}]}], "calls": CHECK}
    p = sim.run(hang)
    line = json.loads(p.stdout.splitlines()[0]) if p.stdout else {}
    check("a read the key never answered waits the library's 60 s and is cancelled: wait_ms 60000, exit code 0",
          line.get("wait_ms") == 60000 and line.get("result") == 0 and p.returncode == 0, "%r %r" % (p.stdout, p.stderr))

    # A recording the calls do not follow.
    base = {"keys": [{"transport": "hid", "label": "QORCSP_19_73_2G"}], "calls": CHECK}
    _, t0 = sim.transcribed(base)
    good = derive(base, t0)
    steps = good["keys"][0]["recorded"]
    changed = copy.deepcopy(good)
    changed["keys"][0]["recorded"][2]["frame"] = steps[2]["frame"][:-2] + "02"
    removed = copy.deepcopy(good)
    del removed["keys"][0]["recorded"][3]
    extra = copy.deepcopy(good)
    extra["keys"][0]["recorded"].append({"call": "set_feature", "frame": "4300020000"})
    n = len(steps)
    where = "gandrel-sim: recording not followed: key 0 (%s) at step " % HID0
    cases = [
        ("one request byte changed", changed,
         where + "3 of %d: expected set_feature 43 00 09 00 A4 00 00 00 00 02 DF 02; received set_feature "
                 "43 00 09 00 A4 00 00 00 00 02 DF 01\n" % n),
        ("one reply removed", removed,
         where + "4 of %d: expected set_feature 43 00 09 00 A4 00 00 00 00 02 00 01; received get_feature\n" % (n - 1)),
        ("one extra request", extra,
         where + "%d of %d: expected set_feature 43 00 02 00 00; received nothing (the calls are over)\n" % (n + 1, n + 1)),
    ]
    for name, scenario, message in cases:
        p = sim.run(scenario)
        check("%s: exit code 3 after the calls, with the exact line" % name,
              p.returncode == 3 and p.stderr == message and len(p.stdout.splitlines()) == 1,
              "exit %d\n  stderr %r\n  wanted %r" % (p.returncode, p.stderr, message))

    # A capture of other channel settings, and malformed recordings, are refused.
    other = dict(good, capture={"channel_fingerprint": "0000000000000000", "notes": []})
    p = sim.run(other)
    check("another build's channel settings: refused naming both fingerprints, exit code 2",
          p.returncode == 2 and "fingerprint 0000000000000000" in p.stderr and own in p.stderr and not p.stdout,
          "exit %d %r" % (p.returncode, p.stderr))
    same = dict(good, capture={"channel_fingerprint": own, "made_by": "test", "notes": ["a note"]})
    p = sim.run(same)
    check("this build's fingerprint: replayed, exit code 0", p.returncode == 0, p.stderr)
    nokeys = {"capture": {"channel_fingerprint": own}, "keys": [], "calls": CHECK}
    p = sim.run(nokeys)
    check("a capture of a machine with no keys replays to 0",
          p.returncode == 0 and json.loads(p.stdout)["result"] == 0, p.stdout + p.stderr)
    bad = [
        ("unknown step member", {"transport": "hid", "recorded": [{"call": "get_feature", "frame": "00"}]},
         "unknown member keys[0].recorded[0].frame"),
        ("a call of the other report kind", {"transport": "hid", "recorded": [{"call": "write", "frame": "43"}]},
         "member keys[0].recorded[0].call: a hid key with feature reports makes no \"write\" call"),
        ("a label beside the recording", {"transport": "hid", "label": "X", "recorded": []},
         "member keys[0].label: a recorded key answers what its recording holds"),
        ("odd hex", {"transport": "mass-storage", "recorded": [{"call": "write", "frame": "430"}]},
         "member keys[0].recorded[0].frame must be hex digits in pairs"),
        ("a hanging read with bytes", {"transport": "hid", "reports": "input-output",
                                       "recorded": [{"call": "read", "hangs": True, "report": "00"}]},
         "member keys[0].recorded[0].hangs"),
    ]
    for name, key, needle in bad:
        p = sim.run({"keys": [key], "calls": CHECK})
        check("refused: %s" % name, p.returncode == 2 and needle in p.stderr and not p.stdout,
              "exit %d %r" % (p.returncode, p.stderr))
    p = sim.run({"capture": {"channel_fingerprint": own, "extra": 1}, "calls": CHECK})
    check("refused: unknown capture member", p.returncode == 2 and "unknown member capture.extra" in p.stderr, p.stderr)


if __name__ == "__main__":
    sys.exit(sim_suite.suite(cases, "--sim", "--fingerprint", scratch="gandrel-recorded-"))
