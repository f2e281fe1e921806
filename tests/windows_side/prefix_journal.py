#!/usr/bin/env python3
"""gandrel-sim --windows leaves the Wine prefix as it found it: the registry values the prefix
holds itself, the scenario's keys and values, the runner's AppDefaults entries and the run's
temporary folder, whether the run ends, is stopped by SIGINT, SIGTERM or SIGHUP (sent to
gandrel-sim or to its process group) or is killed outright (the next run then repairs the prefix
from its journal and says so); and six runs at once on the prefix, each with its own installed
versions, all answer as the host build does.

  prefix_journal.py --sim GANDREL_SIM --bin WIN32_BIN"""

import json
import os
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # the source tree stays as it was checked out
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
import sim_suite  # noqa: E402
from sim_suite import check  # noqa: E402

PROVIDER = r"HKLM\Software\Microsoft\Cryptography\Defaults\Provider\QORCSP_19_73_2G"
ORLA = r"HKLM\SOFTWARE\Quintavel\VEze_ORLA"
OWN_KEY = r"HKLM\SOFTWARE\GandrelJournalTest"
APPDEFAULTS = r"HKCU\Software\Wine\AppDefaults"

class Prefix:
    def __init__(self, bin_dir):
        self.bin = bin_dir
        d = os.path.abspath(bin_dir)
        while d != "/" and not os.path.exists(os.path.join(d, "CMakeCache.txt")):
            d = os.path.dirname(d)
        self.env = dict(os.environ, GANDREL_WINE_BUILD_DIR=d)
        self.journals = os.path.join(os.environ.get("WINEPREFIX") or os.path.join(d, "wineprefix"), "gandrel-sim-journal")

    def reg(self, *args):
        # The registry as the 32-bit DLLs see it: in a 64-bit prefix, its WOW6432Node view.
        return subprocess.run([os.path.join(self.bin, "gandrel-wine.sh"), "reg"] + list(args) + ["/reg:32"], env=self.env,
                              capture_output=True, text=True, timeout=300)

    def snapshot(self):
        """What a run may change: the keys the libraries read, the scenario's own, AppDefaults."""
        out = []
        for key in (PROVIDER, ORLA, OWN_KEY, APPDEFAULTS):
            p = self.reg("query", key, "/s")
            out.append(key + ": " + (p.stdout.strip() if p.returncode == 0 else "absent"))
        return "\n".join(out)


def scenario(version, display, repeat=1):
    return {
        "registry": [
            {"key": PROVIDER, "name": "Signature", "type": "REG_BINARY", "data": "0102030405060708"},
            {"key": PROVIDER, "name": "Image Path", "type": "REG_SZ", "data": "C:\\Windows\\System32\\qorcsp.dll"},
            {"key": PROVIDER, "name": "Version", "type": "REG_SZ", "data": version},
            {"key": PROVIDER, "name": "Type", "type": "REG_DWORD", "data": 1},
            {"key": ORLA, "name": "DisplayVersion", "type": "REG_DWORD", "data": display},
            {"key": OWN_KEY + r"\Deep\Deeper", "name": "x", "type": "REG_SZ", "data": "y"},
        ],
        "keys": [{"transport": "hid", "label": "QORCSP_19_73_2G"}],
        "calls": [
            {"library": "Gandrel", "export": "QOR_Gandrel", "argument": version},
            {"library": "Tessary", "export": "QOR_Gandrel", "argument": version},
            {"library": "Gandrel", "export": "CheckKeyExist", "repeat": repeat},
        ],
    }


def write(work, name, s):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        json.dump(s, f)
    return path


def run_folders(pid):
    """The temporary folders of gandrel-sim `pid`'s runners, from their command lines."""
    folders = set()
    p = subprocess.run(["ps", "-o", "args=", "--ppid", str(pid)], capture_output=True, text=True)
    for word in p.stdout.split():
        at = word.find("/gandrel-sim-")
        if at >= 0:
            folders.add(word[: word.index("/", at + 1)])
    return folders


def runner_groups(pid):
    p = subprocess.run(["ps", "-o", "pid=", "--ppid", str(pid)], capture_output=True, text=True)
    return [int(w) for w in p.stdout.split()]


def start_long(a, work):
    """A run that is making its calls, with the scenario's values in the prefix."""
    path = write(work, "long.json", scenario("1.2.3.4", 1001, repeat=100000))
    p = subprocess.Popen([a.sim, "--windows", a.bin, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         start_new_session=True, text=True)
    first = p.stdout.readline()
    return p, first, run_folders(p.pid)


def at_once(a, paths, what):
    """Runs the scenarios under Wine all at once: each must give the host build's lines."""
    expected = [subprocess.run([a.sim, p], capture_output=True, text=True, timeout=300).stdout for p in paths]
    procs = [subprocess.Popen([a.sim, "--windows", a.bin, p], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
             for p in paths]
    for i, proc in enumerate(procs):
        out, err = proc.communicate(timeout=600)
        check(what % i, proc.returncode == 0 and out == expected[i] and expected[i].count("\n") == 3,
              "exit %d\n%s\nwanted\n%s\n%s" % (proc.returncode, out, expected[i], err))


def cases(a, work):
    prefix = Prefix(a.bin)
    # Subprocess output is compared, never interpreted: a run that never starts fails below.
    subprocess.run([a.sim, "--windows", a.bin, write(work, "empty.json", {"calls": []})], capture_output=True)
    quintavel = r"HKLM\SOFTWARE\Quintavel"
    had_quintavel = prefix.reg("query", quintavel).returncode == 0
    # The prefix's own values, which every run must leave as they are.
    prefix.reg("add", PROVIDER, "/v", "Version", "/d", "7.7.7.7", "/f")
    prefix.reg("add", PROVIDER, "/v", "PrefixOwn", "/d", "keep me", "/f")
    prefix.reg("add", ORLA, "/v", "DisplayVersion", "/t", "REG_DWORD", "/d", "4242", "/f")
    before = prefix.snapshot()
    try:
        check("the prefix holds its own values", "7.7.7.7" in before and "0x1092" in before, before)

        p = subprocess.run([a.sim, "--windows", a.bin, write(work, "one.json", scenario("1.2.3.4", 1001))],
                           capture_output=True, text=True, timeout=600)
        check("a run that ends leaves the prefix as it was", p.returncode == 0 and prefix.snapshot() == before,
              p.stderr + "\n" + prefix.snapshot())

        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            for to in ("process", "group"):
                name = "%s to gandrel-sim's %s" % (signal.Signals(sig).name, to)
                p, first, folders = start_long(a, work)
                damaged = prefix.snapshot()
                if to == "process":
                    p.send_signal(sig)
                else:
                    os.killpg(p.pid, sig)
                out, err = p.communicate(timeout=300)
                after = prefix.snapshot()
                check(name + ": the run was making its calls with the scenario's values",
                      first.startswith("{") and "1.2.3.4" in damaged and folders, first + err + damaged)
                check(name + ": the run ends by the signal, saying the prefix is as it found it",
                      p.returncode == -sig and
                      ("stopped by %s; the Wine prefix is as the run found it" % signal.Signals(sig).name) in err,
                      "exit %d, stderr %r" % (p.returncode, err))
                check(name + ": the registry is as before", after == before, after)
                check(name + ": no temporary folder and no journal left",
                      not any(os.path.exists(f) for f in folders) and not os.listdir(prefix.journals),
                      "%r %r" % (folders, os.listdir(prefix.journals)))

        # Killed outright, runners and all: nothing undoes the changes until the next run.
        p, first, folders = start_long(a, work)
        groups = runner_groups(p.pid)
        os.kill(p.pid, signal.SIGKILL)
        for g in groups:
            os.killpg(g, signal.SIGKILL)
        p.communicate(timeout=300)
        time.sleep(0.5)
        left = prefix.snapshot()
        check("killed outright: the scenario's values stay in the prefix until the next run",
              "1.2.3.4" in left and left != before and any(os.path.exists(f) for f in folders) and
              os.listdir(prefix.journals), left)
        p = subprocess.run([a.sim, "--windows", a.bin, write(work, "next.json", {"calls": []})],
                           capture_output=True, text=True, timeout=600)
        check("the next run repairs the prefix first and says so",
              p.returncode == 0 and "gandrel-sim: repaired the Wine prefix " in p.stderr, p.stderr)
        after = prefix.snapshot()
        check("after the repair the registry is as before", after == before, after)
        check("after the repair no temporary folder and no journal are left",
              not any(os.path.exists(f) for f in folders) and not os.listdir(prefix.journals),
              "%r %r" % (folders, os.listdir(prefix.journals)))

        # A run that changes the registry waits for another one, and says so.
        p, first, folders = start_long(a, work)
        time.sleep(0.2)
        q = subprocess.Popen([a.sim, "--windows", a.bin, write(work, "wait.json", scenario("2.0.0.0", 2000))],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(2.5)
        p.send_signal(signal.SIGINT)
        p.communicate(timeout=300)
        out, err = q.communicate(timeout=300)
        check("a run that waits over a second for the prefix says so",
              q.returncode == 0 and "gandrel-sim: waiting for the Wine prefix " in err, err)

        # Runs without registry members share the prefix, yet never meet its own values: three at
        # once answer as the host build, where nothing is installed.
        bare = scenario("1.2.3.4", 1001, repeat=20)
        del bare["registry"]
        path = write(work, "bare.json", bare)
        at_once(a, [path] * 3, "run %d without registry members answers as on a machine with nothing installed")
        after = prefix.snapshot()
        check("after them the registry is as before", after == before, after)

        # Six runs at once, each with its own installed versions: each answers as the host build.
        paths = [write(work, "six-%d.json" % i, scenario("1.0.0.%d" % (i + 1), 1001 + i, repeat=20)) for i in range(6)]
        at_once(a, paths, "concurrent run %d answers as the host build")
        after = prefix.snapshot()
        check("after six runs at once the registry is as before", after == before, after)
    finally:
        prefix.reg("delete", PROVIDER, "/f")
        prefix.reg("delete", ORLA, "/f")
        if not had_quintavel:
            prefix.reg("delete", quintavel, "/f")


if __name__ == "__main__":
    sys.exit(sim_suite.suite(cases, "--sim", "--bin", scratch="gandrel-journal-"))
