"""Runs benchmark children: each measurement in a fresh interpreter of its own, so its peak RSS is
its own. The child's standard output (progress lines on file descriptor 1) goes to /dev/null; it
reports one JSON object on a separate pipe whose descriptor it gets as its last argument, and
`report(fd, **fields)` from inside the child writes it (peak RSS added)."""
import json
import os
import subprocess
import sys

# Put at the top of a child's code: `report(fields)` sends the result with the child's peak RSS.
CHILD_PRELUDE = r"""
import json, os, resource, sys, time
def report(**fields):
    fields["rss_kib"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    os.write(int(sys.argv[-1]), (json.dumps(fields) + "\n").encode())
"""


def run_child(code, args, timeout, env=None):
    """Runs `code` in a child with `args`; returns its report, or a string saying why there is none."""
    read_end, write_end = os.pipe()
    argv = [sys.executable, "-c", CHILD_PRELUDE + code, *map(str, args), str(write_end)]
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, pass_fds=(write_end,),
                             env=None if env is None else {**os.environ, **env})
    os.close(write_end)
    try:
        _, stderr = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        os.close(read_end)
        return f"timed out after {timeout:g} s"
    with os.fdopen(read_end) as pipe:
        text = pipe.read()
    if child.returncode != 0 or not text:
        last = stderr.decode(errors="replace").strip().splitlines()[-1:] or ["no output"]
        return f"failed (exit {child.returncode}): {last[0]}"
    return json.loads(text)


def best_of(repeat, run, key="seconds"):
    """The run with the smallest `key` of `repeat` calls of `run()`, with the largest peak RSS of
    all; a failed run (a string) ends the series."""
    best = None
    for _ in range(max(1, repeat)):
        result = run()
        if isinstance(result, str):
            return result
        rss = max(result["rss_kib"], best["rss_kib"] if best else 0)
        if best is None or result[key] < best[key]:
            best = result
        best["rss_kib"] = rss
    return best
