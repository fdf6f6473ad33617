#!/usr/bin/env python3
"""CPU time of two songtool builds side by side, on the same renders.

Runs each render with the old and the new program in turn, `--rounds` times,
and reports the CPU time (user + system) of each program and their ratio, so
that both see the same load on a shared machine. The output goes to a
temporary file that is then removed.

    compare_cpu.py OLD_SONGTOOL NEW_SONGTOOL [--rounds N] -- RENDER_ARGS [-- RENDER_ARGS ...]

Each RENDER_ARGS group is what follows `songtool render`, without -o, for
example: -- --seed 1 -d 60 -- bench/data/worst_case.img --seed 1 -d 15
An environment variable can be given per program with OLD_ENV=NAME=VALUE or
NEW_ENV=NAME=VALUE in the environment of this script.
"""
import os
import resource
import subprocess
import sys
import tempfile


def cpu_of(command, env):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(command, check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def environment(variable):
    env = dict(os.environ)
    setting = os.environ.get(variable)
    if setting:
        name, value = setting.split("=", 1)
        env[name] = value
    return env


def main():
    args = sys.argv[1:]
    if len(args) < 4 or "--" not in args:
        sys.exit(__doc__)
    old, new = args[0], args[1]
    rounds = 3
    rest = args[2:]
    if rest[0] == "--rounds":
        rounds = int(rest[1])
        rest = rest[2:]
    groups, current = [], None
    for a in rest:
        if a == "--":
            current = []
            groups.append(current)
        else:
            current.append(a)
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "out.wav")
        for group in groups:
            times = {"old": 0.0, "new": 0.0}
            for _ in range(rounds):
                for name, program in (("old", old), ("new", new)):
                    env = environment(name.upper() + "_ENV")
                    times[name] += cpu_of([program, "render", *group, "-o", out], env)
            ratio = times["old"] / times["new"] if times["new"] > 0 else float("inf")
            print(f"{' '.join(group)}: old {times['old'] / rounds:.3f} s, new {times['new'] / rounds:.3f} s "
                  f"CPU per render, old/new = {ratio:.2f}")


main()
