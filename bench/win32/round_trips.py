#!/usr/bin/env python3
"""The round trips the real Gandrel.dll's device calls take under gandrel-sim --windows, and
their time. Runs CheckKeyExist REPEAT times on four machines (no key; KEYS HID devices of another
maker, which the listing opens and passes over; KEYS HID keys of the provider; KEYS mass-storage
keys of the provider), with gandrel-sim counting the round trips at its device server
(GANDREL_SIM_ROUND_TRIPS), and gives what each kind of key adds to a call:

  listed               a HID device the listing opens, asks for its vendor id and passes over
  hid_probed           a HID key of the provider: listed, opened, probed (four exchanges), closed
  mass_storage_probed  the same on a mass-storage key
  no_key               a call with nothing attached: the three device classes walked

and, from the run on HID keys, the time: the median from one device call's arrival to the next
(the runner's turn and the server's: a round trip as the DLL sees it), the server's own part, and
the whole of the calls over their round trips (Wine's own calls between them included).

The counts are exact, and their goals are here (MOST); --check fails (exit 1, a FAILED: line for
each) when a count is above its goal or a call did not answer as its machine should. Time is
measured, never judged here: bench-report judges it.

  round_trips.py --sim GANDREL_SIM --dlls WIN32_BIN [--keys N] [--repeat R] [--out FILE] [--check]"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

# Today's design: a listed device is one interface read (three SetupAPI calls) and one open to
# read its vendor id (three); a HID key's probe adds its open (four), four exchanges of one
# feature report out and one back, and its close; a mass-storage key is listed without an open
# and probed by two pass-through calls an exchange.
MOST = {"no_key": 9, "listed": 6, "hid_probed": 19, "mass_storage_probed": 13}

LABEL = "QORCSP_19_73_2G"
MACHINES = {
    "no_key": ([], 0),
    "listed": ([{"transport": "hid", "label": LABEL, "vendor_id": 0x1234}], 0),
    "hid_probed": ([{"transport": "hid", "label": LABEL}], 1),
    "mass_storage_probed": ([{"transport": "mass-storage", "label": LABEL}], 1),
}


def run(sim, dlls, name, keys, repeat, work):
    devices, answer = MACHINES[name]
    scenario = {"keys": devices * (keys if devices else 0),
                "calls": [{"library": "Gandrel", "export": "CheckKeyExist", "repeat": repeat}]}
    path = os.path.join(work, name + ".json")
    tally = os.path.join(work, name + ".round-trips")
    with open(path, "w") as f:
        json.dump(scenario, f)
    env = dict(os.environ, GANDREL_SIM_ROUND_TRIPS=tally)
    p = subprocess.run([sim, "--windows", dlls, path], capture_output=True, text=True, env=env, timeout=1800)
    problems = []
    if p.returncode != 0:
        problems.append("%s: gandrel-sim exit code %d: %s" % (name, p.returncode, p.stderr.strip()))
    lines = [json.loads(l) for l in p.stdout.splitlines() if l.startswith("{")]
    if [l.get("results") for l in lines] != [{str(answer): repeat}]:
        problems.append("%s: CheckKeyExist should answer %d %d times: %s" % (name, answer, repeat, p.stdout.strip()))
    tallies = []
    if os.path.exists(tally):
        with open(tally) as f:
            tallies = [json.loads(l) for l in f if l.strip()]
    if len(tallies) != 1:
        problems.append("%s: %d round-trip tallies, not one: %s" % (name, len(tallies), p.stderr.strip()))
        return None, problems
    return tallies[0], problems


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--sim", required=True)
    ap.add_argument("--dlls", required=True)
    ap.add_argument("--keys", type=int, default=100)
    ap.add_argument("--repeat", type=int, default=10)
    ap.add_argument("--out")
    ap.add_argument("--check", action="store_true")
    a = ap.parse_args()
    if a.keys < 1 or a.repeat < 1:
        ap.error("--keys and --repeat must be at least 1")

    problems = []
    tallies = {}
    with tempfile.TemporaryDirectory(prefix="gandrel-round-trips-") as work:
        for name in MACHINES:
            tallies[name], found = run(a.sim, a.dlls, name, a.keys, a.repeat, work)
            problems += found
    if any(t is None for t in tallies.values()):
        for p in problems:
            print("FAILED: " + p)
        return 1

    base = tallies["no_key"]
    calls = a.repeat
    counts = {"no_key": base["round_trips"] / calls}
    by_call = {"no_key": {fn: n / calls for fn, n in sorted(base["by_call"].items())}}
    for name in ("listed", "hid_probed", "mass_storage_probed"):
        t = tallies[name]
        counts[name] = (t["round_trips"] - base["round_trips"]) / (a.keys * calls)
        by_call[name] = {fn: (n - base["by_call"].get(fn, 0)) / (a.keys * calls)
                         for fn, n in sorted(t["by_call"].items()) if n != base["by_call"].get(fn, 0)}
    timed = tallies["hid_probed"]
    result = {
        "keys": a.keys,
        "calls": calls,
        "goals": MOST,
        "round_trips": counts,
        "round_trips_by_call": by_call,
        "round_trips_in_run": {name: t["round_trips"] for name, t in tallies.items()},
        "before_mean_us": timed["before_mean_us"],
        "cycle_median_us": timed["cycle_median_us"],
        "serving_median_us": timed["serving_median_us"],
        "all_in_us": timed["first_to_last_us"] / timed["round_trips"],
        "per_key_us": timed["first_to_last_us"] / (a.keys * calls),
    }
    text = json.dumps(result, indent=2, sort_keys=True)
    if a.out:
        with open(a.out, "w") as f:
            f.write(text + "\n")
    print(text)

    if a.check:
        for name, most in MOST.items():
            ok = counts[name] <= most
            print("%s: %g round trips a %s, at most %d" % ("ok" if ok else "above its goal", counts[name],
                                                           "call" if name == "no_key" else "key", most))
            if not ok:
                problems.append("%s: %g round trips, above the goal of %d" % (name, counts[name], most))
            # Every call and every key of a kind makes the same calls: a count of none, or of a
            # fraction, is a tally that missed calls.
            if counts[name] < 1 or counts[name] != int(counts[name]):
                problems.append("%s: %g round trips, not a whole number from 1" % (name, counts[name]))
    for p in problems:
        print("FAILED: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
