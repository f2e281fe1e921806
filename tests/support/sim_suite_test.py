#!/usr/bin/env python3
"""sim_suite, which every gandrel-sim suite stands on: a suite fails when a check fails and when
it made none; its paths are required; runs of one Sim never share a file, a run that wrote no
transcript gives ""; the device paths it knows are the ones gandrel-sim lists; snapshot sees a
changed file, a moved link and a new folder.

  sim_suite_test.py --sim GANDREL_SIM"""

import os
import subprocess
import sys

sys.dont_write_bytecode = True  # the source tree stays as it was checked out
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import sim_suite  # noqa: E402
from sim_suite import check  # noqa: E402

CHECK = {"library": "Gandrel", "export": "CheckKeyExist"}


def child(body, *args):
    """A suite of its own whose cases are body, run with args."""
    program = ("import os\nimport sys\nsys.dont_write_bytecode = True\nsys.path.insert(0, %r)\nimport sim_suite\n"
               "def cases(a, work):\n%s\nsys.exit(sim_suite.suite(cases, '--sim', scratch='sim-suite-test-'))\n"
               % (HERE, "\n".join("    " + line for line in body.splitlines())))
    return subprocess.run([sys.executable, "-c", program] + list(args), capture_output=True, text=True, timeout=60)


def verdicts():
    # (name, cases, exit code, the last line)
    for name, body, code, last in (
            ("a check that holds", "sim_suite.check('x', True)", 0, "1 check, 0 failed"),
            ("one check of two fails", "sim_suite.check('x', True)\nsim_suite.check('y', False, 'why')", 1,
             "2 checks, 1 failed"),
            ("no check made", "pass", 1, "1 check, 1 failed")):
        p = child(body, "--sim", "unused")
        lines = p.stdout.splitlines()
        check("suite, %s: exit code %d, %r" % (name, code, last), p.returncode == code and lines[-1:] == [last],
              "exit %d %r %r" % (p.returncode, p.stdout, p.stderr))
    p = child("pass", "--sim", "unused")
    check("suite, no check made: says so, as a failed check",
          "FAILED: the suite made its checks\n  it ended without making one" in p.stdout, p.stdout)
    p = child("sim_suite.check('ran', True)")
    check("suite, a required path missing: a usage error, no case run",
          p.returncode == 2 and "--sim" in p.stderr and "ran" not in p.stdout, "exit %d %r" % (p.returncode, p.stderr))
    p = child("sim_suite.check('a folder', os.path.isdir(work))\nopen(os.path.join(work, 'f'), 'w').close()\n"
              "print('work=' + work)", "--sim", "unused")
    work = [l[len("work="):] for l in p.stdout.splitlines() if l.startswith("work=")]
    check("suite: the cases get a scratch folder, which goes when they end",
          p.returncode == 0 and len(work) == 1 and not os.path.exists(work[0]), p.stdout + p.stderr)


def runs(a, work):
    sim = sim_suite.Sim(a.sim, work)
    scenario = {"keys": [{"transport": "hid", "label": "QORCSP_19_73_2G"}], "calls": [CHECK]}
    p1, t1 = sim.transcribed(scenario)
    p2, t2 = sim.transcribed(dict(scenario, keys=[]))
    check("transcribed: each run's own transcript", p1.returncode == 0 and p2.returncode == 0 and
          t1.count(" C ") > 0 and t2 == "", "%r %r %r" % (p1.stderr, t1, t2))
    p, t = sim.transcribed({"keys": [{"transport": "no such transport"}], "calls": [CHECK]})
    check("transcribed: a refused scenario, no transcript: exit code 2 and \"\"", p.returncode == 2 and t == "",
          "exit %d %r %r" % (p.returncode, p.stderr, t))
    path = sim.write(scenario)
    p = sim.run(path, ["--explain"])
    check("run: a path is run as it is, arguments before it",
          p.returncode == 0 and p.stdout.count("\n") == 1 and "devices examined" in p.stderr, p.stdout + p.stderr)
    names = [sim.numbered("t", ".txt") for _ in range(3)] + [sim.write({}), sim.write({})]
    check("numbered: no two files alike", len(set(names)) == len(names), repr(names))

    keys = {"keys": [{"transport": "hid"}, {"transport": "mass-storage", "class": "cdrom"},
                     {"transport": "mass-storage"}, {"transport": "hid", "reports": "input-output"},
                     {"transport": "hid", "path": "\\\\?\\hid#own#{4d1e55b2-f16f-11cf-88cb-001111000030}"}],
            "calls": [CHECK]}
    p = sim.run(keys, ["--explain"])
    listed = sorted(l.split(" ")[3].rstrip(":") for l in p.stderr.splitlines() if l.startswith("device "))
    check("key_paths: the paths gandrel-sim lists the keys by", sorted(sim_suite.key_paths(keys)) == listed,
          "%r\n  gandrel-sim: %r" % (sim_suite.key_paths(keys), listed))


def snapshots(work):
    root = os.path.join(work, "tree")
    os.makedirs(os.path.join(root, "folder"))
    with open(os.path.join(root, "file"), "w") as f:
        f.write("one")
    os.symlink("file", os.path.join(root, "link"))
    before = sim_suite.snapshot(root)
    check("snapshot: the file, the link and the folder",
          before == {os.path.join(root, "file"): ("file", b"one"), os.path.join(root, "link"): ("link", "file"),
                     os.path.join(root, "folder"): ("folder",)}, repr(before))
    changes = [("a file's new bytes", lambda: open(os.path.join(root, "file"), "w").write("two")),
               ("a link's new target", lambda: (os.remove(os.path.join(root, "link")),
                                            os.symlink("folder", os.path.join(root, "link")))),
               ("a new folder", lambda: os.mkdir(os.path.join(root, "folder", "inner")))]
    for name, change in changes:
        was = sim_suite.snapshot(root)
        change()
        check("snapshot: sees %s" % name, sim_suite.snapshot(root) != was)
    check("windows_name: the Z: drive, backslashes", sim_suite.windows_name("/a/b c/d") == "Z:\\a\\b c\\d",
          sim_suite.windows_name("/a/b c/d"))


def cases(a, work):
    verdicts()
    runs(a, work)
    snapshots(work)


if __name__ == "__main__":
    sys.exit(sim_suite.suite(cases, "--sim", scratch="gandrel-sim-suite-"))
