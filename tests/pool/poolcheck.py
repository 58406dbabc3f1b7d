"""Helpers shared by the pool tests: run commands on pool nodes and poll for states."""

import os
import subprocess
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.realpath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
POOL = os.path.join(REPO, "tools", "pool", "pool")
GFAPI_RW = os.path.join(HERE, "gfapi_rw.py")


def pool(*args, check=True):
    r = subprocess.run([POOL] + [str(a) for a in args], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, universal_newlines=True)
    if check and r.returncode != 0:
        raise AssertionError("pool %s exited %d: %s%s" % (" ".join(map(str, args)),
                                                         r.returncode, r.stdout, r.stderr))
    return r


def start_from_base(alone=False):
    """The pool at the state every pool test starts from (`pool base`): no volume, mount
    or brick directory on any node, node 1 with nodes 2 and 3 as connected peers (none
    with alone=True). Fails with the tool's output when it cannot be reached."""
    pool("base", *(["--alone"] if alone else []))


def on(k, *argv, check=True, stdin=None):
    """Run argv on node k; return the CompletedProcess (text)."""
    r = subprocess.run([POOL, "on", str(k), "--"] + [str(a) for a in argv],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       universal_newlines=True, input=stdin)
    if check and r.returncode != 0:
        raise AssertionError("on node%s: %s exited %d\n%s%s" % (k, " ".join(map(str, argv)),
                                                              r.returncode, r.stdout, r.stderr))
    return r


def sh(k, script, check=True):
    return on(k, "/bin/sh", "-c", script, check=check)


def host_path(k, path):
    return pool("path", k, path).stdout.strip()


def poll(what, fn, timeout=60, interval=0.2):
    """Call fn until it returns a true value; return that value or fail after timeout."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = fn()
        if last:
            return last
        time.sleep(interval)
    raise AssertionError("timed out after %ds waiting for %s (last: %r)" % (timeout, what, last))


def volume_bricks(k, volume):
    """[(host, path, online, pid)] from `gluster volume status VOLUME --xml` on node k."""
    r = on(k, "gluster", "--mode=script", "volume", "status", volume, "--xml", check=False)
    if r.returncode != 0:
        return []
    root = ET.fromstring(r.stdout)
    out = []
    for node in root.iter("node"):
        path = node.findtext("path", "")
        if not path.startswith("/"):
            continue          # self-heal daemon entries
        out.append((node.findtext("hostname"), path, node.findtext("status") == "1",
                    int(node.findtext("pid", "-1"))))
    return out


def heal_entries(k, volume):
    """{brick: [entries]} (None for a brick not connected) from heal info on node k."""
    r = on(k, "gluster", "--mode=script", "volume", "heal", volume, "info", check=False)
    if r.returncode != 0:
        return None
    result, brick = {}, None
    for line in r.stdout.splitlines():
        line = line.strip()
        if line.startswith("Brick "):
            brick = line[6:]
            result[brick] = []
        elif line.startswith("Status:"):
            if brick and line != "Status: Connected":
                result[brick] = None
        elif line.startswith("Number of entries:") or not line or brick is None:
            continue
        elif result.get(brick) is not None:
            result[brick].append(line)
    return result


def peers_connected(k):
    r = on(k, "gluster", "--mode=script", "peer", "status", check=False)
    return r.stdout.count("State: Peer in Cluster (Connected)")
