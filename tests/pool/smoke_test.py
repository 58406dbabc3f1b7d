#!/usr/bin/python3
"""Smoke test of a 3-node pool (which must be up, see tools/pool): peers, a disperse 3
redundancy 1 volume, a file written and read back through libgfapi, a brick killed,
pending heal entries, the brick restarted and healed.  After the heal the data is read
with another brick down, so it can only come back through the healed brick."""

import os
import random
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from poolcheck import (GFAPI_RW, heal_entries, on, peers_connected, poll, sh,  # noqa
                       start_from_base, volume_bricks)

NODES = (1, 2, 3)
VOL = "smoke"
T0 = time.monotonic()


def step(text):
    print("[%6.1f s] %s" % (time.monotonic() - T0, text), flush=True)


def gluster(k, *args, check=True):
    return on(k, "gluster", "--mode=script", *args, check=check)


def brick_online(volume, host, want):
    def check():
        for h, _, online, pid in volume_bricks(1, volume):
            if h == host:
                return (online and pid > 0) == want
        return False
    return check


def gfapi(k, *ops):
    """Run gfapi_rw.py on node k with the given operations (local files under a
    directory every node sees)."""
    return on(k, "/usr/bin/python3", GFAPI_RW, "node%d" % k, VOL, *ops)


def main(work):
    rnd = random.Random(os.getpid())
    data1 = bytes(rnd.getrandbits(8) for _ in range(1 << 20))
    data2 = bytes(rnd.getrandbits(8) for _ in range(300000))
    f1, f2 = os.path.join(work, "data1"), os.path.join(work, "data2")
    for path, data in ((f1, data1), (f2, data2)):
        with open(path, "wb") as f:
            f.write(data)

    step("each node sees only its own glusterd")
    for k in NODES:
        assert sh(k, "hostname").stdout.strip() == "node%d" % k
        ps = sh(k, "ps -eo comm | grep -c '^glusterd$'").stdout.strip()
        assert ps == "1", "node%d sees %s glusterd processes" % (k, ps)

    step("peers: node1 probes node2 and node3 through the node tool")
    for peer in ("node2", "node3"):
        on(1, "/usr/local/bin/arch", "probe", "node1-dp", peer)
    for k in NODES:
        poll("node%d to see 2 connected peers" % k, lambda: peers_connected(k) == 2, 30)

    step("create and start a disperse 3 redundancy 1 volume")
    brickdir = "/ws/disk1/smoke-%d-%d" % (os.getpid(), int(time.time()))
    bricks = ["node%d:%s" % (k, brickdir) for k in NODES]
    gluster(1, "volume", "create", VOL, "disperse", "3", "redundancy", "1", *bricks)
    gluster(1, "volume", "start", VOL)
    poll("all bricks online", lambda: len([b for b in volume_bricks(1, VOL) if b[2]]) == 3, 60)
    info = gluster(1, "volume", "info", VOL).stdout
    assert "Type: Disperse" in info and "1 x (2 + 1) = 3" in info, info

    step("each node's process list shows only its own brick")
    for k in NODES:
        out = sh(k, "ps -eaf | grep glusterfsd | grep -v grep").stdout.strip().splitlines()
        assert all("-s node%d " % k in line for line in out), "node%d: %r" % (k, out)
        assert len([line for line in out if brickdir in line]) == 1, "node%d: %r" % (k, out)

    step("write a file through libgfapi on node1, read it back on node3")
    gfapi(1, "put", "/data1", f1)
    back = os.path.join(work, "back1")
    gfapi(3, "get", "/data1", back)
    assert open(back, "rb").read() == data1, "data1 read back differs"

    step("kill node2's brick")
    bricks_now = {h: pid for h, _, online, pid in volume_bricks(1, VOL)}
    pid = bricks_now["node2"]
    cmd = sh(2, "tr '\\0' ' ' < /proc/%d/cmdline" % pid).stdout
    assert "glusterfsd" in cmd and brickdir in cmd, cmd
    on(2, "kill", "-9", pid)
    poll("node2's brick offline", brick_online(VOL, "node2", False), 30)

    step("write a second file with node2's brick down; read the first degraded")
    back1b = os.path.join(work, "back1b")
    gfapi(3, "put", "/data2", f2, "get", "/data1", back1b)
    assert open(back1b, "rb").read() == data1, "degraded read of data1 differs"

    step("heal info lists pending entries")
    def pending():
        h = heal_entries(1, VOL)
        if not h:
            return None
        up = [b for b in h if not b.startswith("node2:")]
        if all(h[b] and "/data2" in h[b] for b in up) and h.get("node2:" + brickdir) is None:
            return h
        return None
    h = poll("pending heal entries for /data2", pending, 30)
    print("          pending: %s" % {b: v for b, v in h.items()})

    step("restart the brick and wait for the heal")
    gluster(1, "volume", "start", VOL, "force")
    poll("node2's brick online", brick_online(VOL, "node2", True), 60)
    gluster(1, "volume", "heal", VOL, check=False)

    def healed():
        h = heal_entries(1, VOL)
        return h is not None and len(h) == 3 and all(v == [] for v in h.values())
    poll("heal info to show 0 entries on every brick", healed, 180, 1.0)
    cnt = gluster(1, "volume", "heal", VOL, "info").stdout
    assert cnt.count("Number of entries: 0") == 3, cnt
    frag = sh(2, "getfattr -n trusted.ec.size -e hex --absolute-names %s/data2" % brickdir).stdout
    assert "trusted.ec.size=0x%016x" % len(data2) in frag, frag

    step("read both files with node3's brick down: node2's healed fragments are needed")
    pid3 = {h: p for h, _, _, p in volume_bricks(1, VOL)}["node3"]
    on(3, "kill", "-9", pid3)
    poll("node3's brick offline", brick_online(VOL, "node3", False), 30)
    b1, b2 = os.path.join(work, "c1"), os.path.join(work, "c2")
    gfapi(2, "get", "/data2", b2, "get", "/data1", b1)
    assert open(b2, "rb").read() == data2, "data2 after heal differs"
    assert open(b1, "rb").read() == data1, "data1 after heal differs"

    step("clean up the volume")
    gluster(1, "volume", "stop", VOL, "force")
    gluster(1, "volume", "delete", VOL)
    step("smoke test passed")
    return 0


if __name__ == "__main__":
    start_from_base(alone=True)
    work = tempfile.mkdtemp(prefix="zqsmoke-", dir="/var/tmp")
    try:
        sys.exit(main(work))
    finally:
        shutil.rmtree(work, ignore_errors=True)
