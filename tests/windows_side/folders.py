#!/usr/bin/env python3
"""gandrel-sim --windows DIR works whatever characters DIR and the Wine prefix's folder hold, and
makes the prefix inside the build folder that holds DIR, or, for a DIR outside any build folder,
in the per-user cache folder, never inside DIR.

  folders.py --sim GANDREL_SIM --dlls WIN32_BIN --examples EXAMPLES"""

import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # the source tree stays as it was checked out
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
import sim_suite  # noqa: E402
from sim_suite import check  # noqa: E402


def bin_copy(dlls, folder):
    os.makedirs(folder)
    for f in sim_suite.RUN_FILES:
        shutil.copy2(os.path.join(dlls, f), folder)
    return folder


def cases(a, work):
    scenario = os.path.join(a.examples, "default.json")
    env = {k: v for k, v in os.environ.items() if k != "WINEPREFIX"}
    expected = subprocess.run([a.sim, scenario], capture_output=True, text=True, timeout=300).stdout
    # A build folder whose name is not ASCII: its prefix is made inside it, under that name.
    build = os.path.join(work, "büld-ü")
    bin_dir = bin_copy(a.dlls, os.path.join(build, "bin"))
    open(os.path.join(build, "CMakeCache.txt"), "w").close()
    p = subprocess.run([a.sim, "--windows", bin_dir, scenario], capture_output=True, text=True, env=env, timeout=900)
    check("a non-ASCII build folder and prefix: the same lines as the host build",
          p.returncode == 0 and p.stdout == expected and expected.count("\n") == 4, p.stdout + p.stderr)
    check("... its prefix is the build folder's own",
          os.path.isfile(os.path.join(build, "wineprefix", "system.reg")), str(os.listdir(build)))
    p = subprocess.run([a.sim, "--windows", bin_dir, "--probe", "keys", scenario], capture_output=True, text=True,
                       env=env, timeout=900)
    check("... and the probe runs there too", p.returncode in (0, 1) and "devices examined" in p.stdout,
          p.stdout + p.stderr)

    # A bin folder outside any build folder: the prefix goes to the per-user cache folder.
    loose = bin_copy(a.dlls, os.path.join(work, "loose-ö", "bin"))
    cache = os.path.join(work, "cäche")
    p = subprocess.run([a.sim, "--windows", loose, scenario], capture_output=True, text=True,
                       env=dict(env, XDG_CACHE_HOME=cache), timeout=900)
    check("a bin folder outside a build folder: the same lines as the host build",
          p.returncode == 0 and p.stdout == expected, p.stdout + p.stderr)
    made = [d for d, _, files in os.walk(os.path.dirname(loose)) if "system.reg" in files]
    check("... no prefix inside it, one in the per-user cache folder",
          not made and os.path.isfile(os.path.join(cache, "gandrel-sim", "wineprefix", "system.reg")),
          "prefixes in the bin folder: %r" % made)
    prefixes = (os.path.join(build, "wineprefix"), os.path.join(cache, "gandrel-sim", "wineprefix"))
    sim_suite.end_wine([dict(env, WINEPREFIX=prefix) for prefix in prefixes])


if __name__ == "__main__":
    sys.exit(sim_suite.suite(cases, "--sim", "--dlls", "--examples", scratch="gandrel-folders-"))
