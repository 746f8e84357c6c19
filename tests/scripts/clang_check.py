#!/usr/bin/env python3
"""Checks that clang accepts the sources of the libraries as g++ compiles them.

Each entry of the build's compile_commands.json under the given folders is compiled again with
clang++ and the same defines, include folders, standard and warnings, without debug information or
sanitizers, into a scratch folder. Through ccache, when it is installed, a source that did not change
since the last check costs a cache hit; without it only the syntax is checked. Fails, listing
clang's errors, when any file is refused; a file named with --known (a refusal whose fix is under
way) is still checked and its errors shown, without failing the check.
  usage: clang_check.py [--known <file>]... <compile_commands.json> <source folder> <folder>...
"""
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

# What only matters for code generation or the sanitizers.
DROPPED_PREFIXES = ("-g", "-O", "-fsanitize", "-fno-sanitize", "-fno-omit-frame-pointer", "-Wno-restrict")


def clang_args(entry):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    args = args[1:]  # the compiler
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
        elif a == "-o":
            skip = True
        elif a == "-c" or a.startswith(DROPPED_PREFIXES):
            pass
        else:
            out.append(a)
    return out


def main():
    args, known = sys.argv[1:], set()
    while len(args) >= 2 and args[0] == "--known":
        known.add(args[1])
        args = args[2:]
    if len(args) < 3:
        print(__doc__)
        return 2
    db_path, source, folders = args[0], os.path.realpath(args[1]), args[2:]
    clang = shutil.which("clang++")
    if clang is None:
        print("clang++ not found: run scripts/install-deps.sh")
        return 1
    ccache = shutil.which("ccache")
    # Cache hits across checkouts of the tree, as the build gets them.
    env = dict(os.environ)
    env.setdefault("CCACHE_BASEDIR", source)
    with open(db_path) as f:
        db = json.load(f)
    scratch = tempfile.TemporaryDirectory(prefix="talvane_clang_")
    jobs = []
    for entry in db:
        rel = os.path.relpath(os.path.realpath(entry["file"]), source)
        if any(rel.startswith(folder.rstrip("/") + "/") for folder in folders):
            if ccache:
                obj = os.path.join(scratch.name, "%d.o" % len(jobs))
                cmd = [ccache, clang] + clang_args(entry) + ["-c", "-o", obj]
            else:
                cmd = [clang, "-fsyntax-only"] + clang_args(entry)
            jobs.append((rel, cmd, entry["directory"]))
    if not jobs:
        print("no source of %s in %s" % (" ".join(folders), db_path))
        return 1

    def run(job):
        rel, cmd, cwd = job
        p = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, text=True)
        return rel, p.returncode, p.stderr

    start = time.monotonic()
    refused = []
    workers = max(1, min(4, os.cpu_count() or 1))
    with ThreadPoolExecutor(workers) as pool:
        for rel, rc, err in pool.map(run, sorted(jobs)):
            if rc != 0:
                refused.append(rel)
                print("clang refuses %s%s:\n%s" % (rel, " (known)" if rel in known else "", err))
    failing = [rel for rel in refused if rel not in known]
    for rel in sorted((known & {job[0] for job in jobs}) - set(refused)):
        print("%s is accepted now: take it out of --known" % rel)
    print("%d files, %d refused by clang, %d of them known (%.0f s)"
          % (len(jobs), len(refused), len(refused) - len(failing), time.monotonic() - start))
    scratch.cleanup()
    return 1 if failing else 0


if __name__ == "__main__":
    sys.exit(main())
