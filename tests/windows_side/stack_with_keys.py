#!/usr/bin/env python3
"""CheckKeyExist's stack with keys attached: the real Gandrel.dll under Wine, its device calls
served by gandrel-sim's virtual keys, makes each key check on a thread whose stack is painted
first (the runner's GANDREL_RUNNER_STACK_REPORT); the high-water mark, everything below the
caller (the DLL's frames, the runner's served calls, Wine's own), may be at most 12 KiB.

  stack_with_keys.py --sim GANDREL_SIM --dlls WIN32_BIN --examples DIR [--limit BYTES]

Each key of every example scenario is measured alone (the example's Windows and registry with
it), then each example as a whole; prints one line a measurement and FAILED for one above the
limit or a run that did not answer."""

import argparse
import json
import os
import subprocess
import sys
import tempfile

CHECK = {"library": "Gandrel", "export": "CheckKeyExist"}


def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def kind(key):
    words = [key.get("transport", "hid")]
    for name in ("class", "reports"):
        if name in key:
            words.append(str(key[name]))
    for name in ("secure", "unopenable", "silent", "recorded"):
        if key.get(name):
            words.append(name)
    for name in ("bad_reads", "busy", "disconnected"):
        if key.get(name):
            words.append("%s=%s" % (name, key[name]))
    if "answers" in key:
        words.append("answers " + ",".join(sorted(key["answers"])))
    return " ".join(words)


def measure(args, scenario, work, name):
    path = os.path.join(work, name + ".json")
    report = os.path.join(work, name + ".stack")
    with open(path, "w") as f:
        json.dump(scenario, f)
    env = dict(os.environ, GANDREL_RUNNER_STACK_REPORT=wine_path(report))
    run = subprocess.run([args.sim, "--windows", args.dlls, path], capture_output=True, text=True, timeout=600, env=env)
    # A recorded key followed to its end gives 0; 3 would say the recording was not followed.
    if run.returncode != 0 or not os.path.exists(report):
        return None, "gandrel-sim exit code %d: %s" % (run.returncode, run.stderr.strip()[-400:])
    with open(report) as f:
        lines = [line.split() for line in f if line.strip()]
    return max(int(used) for _, used in lines), run.stdout.strip().splitlines()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--sim", required=True)
    p.add_argument("--dlls", required=True)
    p.add_argument("--examples", required=True)
    p.add_argument("--limit", type=int, default=12 * 1024)
    args = p.parse_args()
    failed = 0
    measured = 0
    with tempfile.TemporaryDirectory() as work:
        for example in sorted(os.listdir(args.examples)):
            if not example.endswith(".json"):
                continue
            with open(os.path.join(args.examples, example)) as f:
                base = json.load(f)
            setting = {k: v for k, v in base.items() if k in ("windows", "registry")}
            runs = [(kind(key), dict(setting, keys=[key], calls=[CHECK])) for key in base.get("keys", [])]
            runs.append(("all its keys", dict(setting, keys=base.get("keys", []), calls=[CHECK])))
            for i, (what, scenario) in enumerate(runs):
                used, detail = measure(args, scenario, work, "%s-%d" % (example[:-5], i))
                label = "%s: %s" % (example, what)
                if used is None:
                    print("FAILED %s: %s" % (label, detail))
                    failed += 1
                    continue
                measured += 1
                verdict = "ok" if used <= args.limit else "FAILED: above %d bytes" % args.limit
                print("%s: %d bytes of stack (%s) %s" % (label, used, detail[-1] if detail else "", verdict))
                if used > args.limit:
                    failed += 1
    if measured == 0:
        print("FAILED: nothing measured")
        failed += 1
    print("%d measured, %d failed" % (measured, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
