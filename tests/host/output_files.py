#!/usr/bin/env python3
"""gandrel-sim --transcript FILE writes only the file named, made new: onto the scenario (by any
name), an existing file, through a file link, a dangling link or a folder link it is refused
before the run (exit code 2, one line naming FILE, nothing on standard output, no file changed
or made); --force replaces an existing plain file (and nothing else: a link, the scenario), by
a new file renamed over it, leaving no other file. Also: a capture's channel fingerprint in
capitals is this build's, and one that is no fingerprint is called malformed.

  output_files.py --sim GANDREL_SIM --fingerprint FILE"""

import json
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # the source tree stays as it was checked out
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
import sim_suite  # noqa: E402
from sim_suite import check, snapshot  # noqa: E402

SCENARIO = {"keys": [{"transport": "hid", "label": "QORCSP_19_73_2G"}],
            "calls": [{"library": "Gandrel", "export": "CheckKeyExist"}]}


def fresh(work):
    """The fixture: the scenario, a plain file, a mode-600 file and links to them."""
    root = tempfile.mkdtemp(dir=work)
    os.mkdir(os.path.join(root, "real"))
    with open(os.path.join(root, "scenario.json"), "w") as f:
        json.dump(SCENARIO, f)
    with open(os.path.join(root, "old.txt"), "w") as f:
        f.write("old transcript\n")
    secret = os.path.join(root, "secret")
    with open(secret, "w") as f:
        f.write("not to be touched\n")
    os.chmod(secret, 0o600)
    os.symlink("secret", os.path.join(root, "link.txt"))
    os.symlink("nowhere", os.path.join(root, "dangling.txt"))
    os.symlink("real", os.path.join(root, "folder-link"))
    os.link(os.path.join(root, "scenario.json"), os.path.join(root, "scenario-hardlink.txt"))
    return root


def sim(a, root, args):
    return subprocess.run([a.sim] + args + ["scenario.json"], cwd=root, capture_output=True, text=True, timeout=300)


def cases(a, work):
    own = sim_suite.fingerprint(a.fingerprint)
    # (name, transcript, --force, what the one line says)
    refused = [
        ("onto the scenario", "scenario.json", False, "is the scenario file itself"),
        ("onto the scenario by another path", "./real/../scenario.json", False, "is the scenario file itself"),
        ("onto a hard link of the scenario", "scenario-hardlink.txt", False, "is the scenario file itself"),
        ("onto the scenario, under --force", "scenario.json", True, "is the scenario file itself"),
        ("onto an existing file", "old.txt", False, "exists: it is made new, and replaced only when told (--force)"),
        ("through a file link", "link.txt", False, "is a link: nothing is written through a link"),
        ("through a file link, under --force", "link.txt", True, "is a link: nothing is written through a link"),
        ("through a dangling link", "dangling.txt", False, "is a link: nothing is written through a link"),
        ("through a folder link", "folder-link/t.txt", False, "goes through the link"),
        ("through a folder link, under --force", "folder-link/t.txt", True, "goes through the link"),
        ("into a folder that is not there", "none/t.txt", False, "No such file or directory"),
        ("onto a folder", "real", True, "Is a directory"),
    ]
    for name, target, force, needle in refused:
        root = fresh(work)
        before = snapshot(root)
        p = sim(a, root, ["--transcript", target] + (["--force"] if force else []))
        lines = p.stderr.splitlines()
        check("transcript %s: exit code 2, one line naming it, nothing written" % name,
              p.returncode == 2 and p.stdout == "" and len(lines) == 1 and
              lines[0].startswith("gandrel-sim: ") and ("the transcript " + target) in lines[0] and needle in lines[0] and
              snapshot(root) == before,
              "exit %d, stdout %r, stderr %r, wanted %r; changed: %s" %
              (p.returncode, p.stdout, p.stderr, needle, sorted(set(snapshot(root).items()) ^ set(before.items()))))

    # Made new, and under --force replaced in place of the old, no other file left beside it.
    root = fresh(work)
    before = snapshot(root)
    p = sim(a, root, ["--transcript", "real/new.txt"])
    made = os.path.join(root, "real", "new.txt")
    check("a new transcript: written, exit code 0, nothing else changed",
          p.returncode == 0 and os.path.isfile(made) and " C " in open(made).read() and
          set(snapshot(root)) - set(before) == {made}, "exit %d %r" % (p.returncode, p.stderr))
    old = os.path.join(root, "old.txt")
    p = sim(a, root, ["--force", "--transcript", "old.txt"])
    after = snapshot(root)
    check("--force replaces an existing plain file: exit code 0, the new transcript, no other file made",
          p.returncode == 0 and open(old).read() == open(made).read() and set(after) == set(before) | {made} and
          os.stat(old).st_nlink == 1, "exit %d %r %r" % (p.returncode, p.stderr, sorted(set(after) - set(before))))
    p = subprocess.run([a.sim, "--force", "scenario.json"], cwd=root, capture_output=True, text=True, timeout=60)
    check("--force without --transcript: a usage error", p.returncode == 2 and "needs --transcript" in p.stderr,
          "exit %d %r" % (p.returncode, p.stderr))

    # The capture's fingerprint: of either case; malformed called so, not compared.
    for name, fp, code, needle in (
            ("this build's fingerprint in capitals", own.upper(), 0, None),
            ("a fingerprint of other digits", "0" * 16 if own != "0" * 16 else "1" * 16, 2,
             "the capture was made with channel settings of fingerprint"),
            ("xyz", "xyz", 2, "member capture.channel_fingerprint is malformed: \"xyz\" is not a channel-settings "
                              "fingerprint (16 hex digits)"),
            ("17 digits", own + "0", 2, "member capture.channel_fingerprint is malformed")):
        root = fresh(work)
        with open(os.path.join(root, "scenario.json"), "w") as f:
            json.dump(dict(SCENARIO, keys=[], capture={"channel_fingerprint": fp}), f)
        p = sim(a, root, [])
        check("capture fingerprint, %s: exit code %d" % (name, code),
              p.returncode == code and (needle is None or needle in p.stderr),
              "exit %d %r, wanted %r" % (p.returncode, p.stderr, needle))


if __name__ == "__main__":
    sys.exit(sim_suite.suite(cases, "--sim", "--fingerprint", scratch="gandrel-output-files-"))
