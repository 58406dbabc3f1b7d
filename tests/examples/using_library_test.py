#!/usr/bin/env python3
"""The README's program (examples/using_library.cpp) on node 1 of the local pool,
its output compared with what gluster reports there: every volume with its bricks,
the file read back (and read again through libgfapi on another node), and the heal
count while one brick is down, so that it is not 0. Run once through this node's
glusterd (unix socket) and once through node 2's (tcp). The test's volume is
removed at the end. Usage: using_library_test.py PATH_TO_USING_LIBRARY"""
import os
import re
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(__file__))), "pool"))
from poolcheck import GFAPI_RW, on, peers_connected, poll, sh, start_from_base, volume_bricks  # noqa: E402

PROGRAM = sys.argv[1]
VOL = "zqexample"
BRICKDIR = "/ws/disk1/zqexample-%d-%d" % (os.getpid(), int(time.time()))
TEXT = "written by using_library\n"


def gluster(*args, check=True):
    return on(1, "gluster", "--mode=script", *args, check=check)


def gluster_volumes():
    """{volume: [host:path, ...]} in gluster's order, from gluster volume info."""
    volumes, name = {}, None
    for line in gluster("volume", "info").stdout.splitlines():
        m = re.match(r"^Volume Name: (\S+)$", line)
        if m:
            name = m.group(1)
            volumes[name] = []
        m = re.match(r"^Brick\d+: (\S+)$", line)
        if m:
            volumes[name].append(m.group(1))
    volumes.pop("livefsvol", None)  # the library leaves its internal volume out
    return volumes


def gluster_heal_count():
    out = gluster("volume", "heal", VOL, "info").stdout
    return sum(int(n) for n in re.findall(r"^Number of entries: (\d+)$", out, re.M))


def program_output(out):
    """({volume: [bricks]}, read-back line seen, matches, heal count) from the program's output."""
    volumes, name, read_back, matches, heal = {}, None, None, None, None
    for line in out.splitlines():
        m = re.match(r"^volume (\S+): ", line)
        if m:
            name = m.group(1)
            volumes[name] = []
        elif line.startswith("  brick "):
            volumes[name].append(line[len("  brick "):])
        elif line.startswith("read back /examples/hello.txt: "):
            read_back = line[len("read back /examples/hello.txt: "):] + "\n"
        elif line.startswith("read back matches: "):
            matches = line[len("read back matches: "):]
        else:
            m = re.match(r"^heal count of %s: (\d+)$" % VOL, line)
            if m:
                heal = int(m.group(1))
    return volumes, read_back, matches, heal


def run_program(*args):
    r = on(1, PROGRAM, *args, check=False)
    print(f"$ using_library {' '.join(args)} (exit {r.returncode})\n{r.stdout}{r.stderr}", flush=True)
    if r.returncode != 0:
        raise AssertionError(f"using_library exited {r.returncode}")
    return program_output(r.stdout)


def check_run(args, want_heal_positive):
    volumes, read_back, matches, heal = run_program(*args)
    want = gluster_volumes()
    assert volumes == want, f"volumes and bricks: {volumes!r} != gluster's {want!r}"
    assert read_back == TEXT, f"read back {read_back!r}"
    assert matches == "yes", f"read back matches: {matches!r}"
    # Read again by another client on node 3, which reaches the two bricks still up.
    with tempfile.TemporaryDirectory(dir="/var/tmp") as work:
        back = os.path.join(work, "back")
        on(3, "/usr/bin/python3", GFAPI_RW, "node3", VOL, "get", "/examples/hello.txt", back)
        with open(back) as f:
            assert f.read() == TEXT, "another client reads other bytes"
    gluster_count = gluster_heal_count()
    assert heal == gluster_count, f"heal count {heal} != gluster's {gluster_count}"
    if want_heal_positive:
        assert heal > 0, "a file written with a brick down leaves no pending heal entry"
    print(f"ok: {' '.join(args)}: {len(volumes)} volumes, read back, heal count {heal}", flush=True)


def setup():
    start_from_base()
    poll("node1 to see 2 connected peers", lambda: peers_connected(1) == 2, 60)
    gluster("volume", "create", VOL, "disperse", "3", "redundancy", "1", *[f"node{k}:{BRICKDIR}" for k in (1, 2, 3)])
    gluster("volume", "start", VOL)
    poll("all bricks online", lambda: len([b for b in volume_bricks(1, VOL) if b[2]]) == 3, 60)


def kill_brick(k):
    pid = {h: p for h, _, online, p in volume_bricks(1, VOL)}[f"node{k}"]
    cmd = sh(k, "tr '\\0' ' ' < /proc/%d/cmdline" % pid).stdout
    assert "glusterfsd" in cmd and BRICKDIR in cmd, cmd
    on(k, "kill", "-9", pid)
    poll(f"node{k}'s brick offline",
         lambda: [b for b in volume_bricks(1, VOL) if b[0] == f"node{k}" and not b[2]], 30)


def cleanup():
    gluster("volume", "stop", VOL, "force", check=False)
    gluster("volume", "delete", VOL, check=False)
    for k in (1, 2, 3):
        on(k, "rm", "-rf", BRICKDIR, check=False)


def main():
    try:
        setup()
        # Healthy volume, through node 2's glusterd over tcp.
        check_run([VOL, "node2"], want_heal_positive=False)
        # node 3's brick down: the write leaves entries pending heal.
        kill_brick(3)
        check_run([VOL], want_heal_positive=True)
    finally:
        cleanup()
    print("using_library on the pool: ok")


if __name__ == "__main__":
    main()
