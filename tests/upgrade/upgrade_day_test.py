#!/usr/bin/python3
"""The upgrade day of a 3-node pool, GlusterFS 10.3 (the host's packages) to 11.1, with the
library's checks run on node 1 before and after (upgrade_checks, one step at a time).

  upgrade_day_test.py UPGRADE_CHECKS_BINARY

OfflineUpgrade: a disperse and a replicate volume holding data; every node stopped, switched
to 11.1 and started again; the pool's op-version raised; the library's reads, heal counts,
sizing and byte-exact read-back the same as before.

MixedPool: node 3 alone upgraded while nodes 1 and 2 stay on 10.3; once a volume option
changed and node 2's glusterd restarted, node 3 rejects node 2. What the library and the
operator's tool report on node 1 and node 3 then, and a volume creation that fails whole.

Each test starts from fresh nodes on the host's release and leaves fresh nodes on it, on
every path, so the tests after it find the pool as the fixture made it. The timings of
each stage are printed as "[upgrade] ..." lines."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "pool"))
from poolcheck import REPO, on, poll, pool, sh  # noqa: E402

NODES = (1, 2, 3)
NEW_RELEASE = "11.1"
NEW_OP_VERSION = "110000"
CHECKS = None  # the upgrade_checks binary, from the command line
TIMEOUT = 600  # one step of the checks program


def stamp(what, seconds):
    print("[upgrade] %s %.1f s" % (what, seconds), flush=True)


def timed(what, fn):
    start = time.monotonic()
    result = fn()
    stamp(what, time.monotonic() - start)
    return result


def fresh_pool():
    """Nodes 1..3 made anew on the host's release, node 1 with nodes 2 and 3 as peers."""
    build = os.path.dirname(os.path.realpath(CHECKS))
    pool("up", len(NODES), "--fresh", "--glusterfs", "host", "--share", REPO, "--share", build)
    pool("base")


def checks(step, phase, state, node=1):
    """One step of the checks program on `node`; fails with its output."""
    argv = ["env", "ZQ_UPGRADE_STATE=" + state, "ZQ_UPGRADE_PHASE=" + phase, CHECKS,
            "--gtest_also_run_disabled_tests", "--gtest_filter=UpgradeDay.DISABLED_" + step]
    r = subprocess.run([os.path.join(REPO, "tools", "pool", "pool"), "on", str(node), "--"] + argv,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True,
                       timeout=TIMEOUT)
    print("".join(line + "\n" for line in r.stdout.splitlines() if line.startswith("[upgrade]")),
          end="", flush=True)
    if r.returncode != 0:
        raise AssertionError("%s (%s) on node %d exited %d:\n%s" % (step, phase, node,
                                                                  r.returncode, r.stdout[-20000:]))
    return r.stdout


def gluster(k, *args, check=True):
    return on(k, "gluster", "--mode=script", *args, check=check)


def peer_states(k):
    """Node k's own view: {hostname: state text} from `gluster peer status`."""
    states, host = {}, None
    for line in gluster(k, "peer", "status", check=False).stdout.splitlines():
        if line.startswith("Hostname:"):
            host = line.split(":", 1)[1].strip()
        elif line.startswith("State:") and host:
            states[host] = line.split(":", 1)[1].strip()
    return states


def rejected_nodes():
    """Nodes that every other node lists as rejected."""
    views = {k: peer_states(k) for k in NODES}
    return [k for k in NODES
            if all("Rejected" in views[o].get("node%d" % k, "") for o in NODES if o != k)]


def release_of(k):
    return pool("release", k).stdout.strip()


def online_bricks(volume):
    """Bricks `gluster volume status` on node 1 shows online."""
    r = gluster(1, "volume", "status", volume, "--xml", check=False)
    if r.returncode != 0:
        return 0
    try:
        nodes = ET.fromstring(r.stdout).iter("node")
    except ET.ParseError:
        return 0
    # The self-heal daemons are listed as nodes too, with a path that is no directory.
    return sum(1 for n in nodes
               if (n.findtext("path") or "").startswith("/") and n.findtext("status") == "1")


class UpgradeDay(unittest.TestCase):
    def setUp(self):
        self.state = tempfile.mkdtemp(prefix="zqupgrade-", dir=os.path.dirname(os.path.realpath(CHECKS)))
        fresh_pool()
        for k in NODES:
            self.assertEqual(release_of(k), "host")

    def tearDown(self):
        shutil.rmtree(self.state, ignore_errors=True)
        fresh_pool()

    def test_offline_upgrade(self):
        timed("prepare (two volumes, files written)", lambda: checks("Prepare", "before", self.state))
        timed("library reads before", lambda: checks("Reads", "before", self.state))
        self.assertEqual(gluster(1, "volume", "get", "all", "cluster.op-version").stdout.split()[-1],
                         "100000")

        started = time.monotonic()
        timed("stop every node", lambda: [pool("stop", k) for k in reversed(NODES)])
        timed("switch every node to " + NEW_RELEASE,
              lambda: [pool("release", k, NEW_RELEASE) for k in NODES])
        timed("start every node", lambda: [pool("start", k) for k in NODES])
        for k in NODES:
            self.assertEqual(release_of(k), NEW_RELEASE)
            self.assertIn(NEW_RELEASE, on(k, "gluster", "--version").stdout.splitlines()[0])
        # 11.1 drops the nfs.* keys 10.3 wrote into each volume's info file
        # (10.3 sets nfs.disable on every new volume), and rewrites the file
        # on some nodes and not on others: the volumes' checksums then differ
        # and the pool rejects the nodes that kept the old file. Seen here on
        # every run so far: the node started last. GlusterFS's own remedy
        # for a rejected peer: its glusterd stopped, its copy of the volumes'
        # configuration moved aside, started again to take the peers' copy.
        timed("until every peer answers", lambda: poll(
            "peers connected", lambda: all(
                len(peer_states(k)) == 2 and all("(Connected)" in s for s in peer_states(k).values())
                for k in NODES), timeout=120))
        rejected = rejected_nodes()
        print("[upgrade] rejected after the start: %s" % (["node%d" % k for k in rejected] or "none"),
              flush=True)
        for k in rejected:
            timed("node %d's volume configuration taken from its peers" % k, lambda: sh(
                k, "service glusterd stop && aside=$(mktemp -d /tmp/zqupgrade-vols.XXXXXX) && "
                   "mv /var/lib/glusterd/vols/* \"$aside\"/ && service glusterd start"))
        timed("until every peer is in the pool both ways", lambda: poll(
            "peers in the pool", lambda: all(
                len(peer_states(k)) == 2 and all(s == "Peer in Cluster (Connected)" for s in peer_states(k).values())
                for k in NODES), timeout=120))
        timed("until every brick is online", lambda: poll(
            "bricks online", lambda: online_bricks("zqupd") == 3 and online_bricks("zqupr") == 3,
            timeout=120))
        timed("raise the op-version", lambda: gluster(1, "volume", "set", "all", "cluster.op-version",
                                                      NEW_OP_VERSION))
        stamp("offline upgrade, stop to op-version raised", time.monotonic() - started)
        for k in NODES:
            self.assertEqual(gluster(k, "volume", "get", "all", "cluster.op-version").stdout.split()[-1],
                             NEW_OP_VERSION)

        timed("library reads after", lambda: checks("Reads", "after", self.state))

    def test_mixed_pool(self):
        checks("Prepare", "before", self.state)
        timed("stop node 3, switch it to " + NEW_RELEASE + ", start it",
              lambda: (pool("stop", 3), pool("release", 3, NEW_RELEASE), pool("start", 3)))
        poll("every peer connected", lambda: all(
            len(peer_states(k)) == 2 and all("Peer in Cluster (Connected)" == s for s in peer_states(k).values())
            for k in NODES), timeout=120)
        # Until the volumes' configuration changes and a glusterd restarts,
        # the nodes agree. 11.1 writes the info file without the nfs.* key
        # 10.3 set, so the checksums then differ.
        gluster(1, "volume", "set", "zqupd", "performance.quick-read", "off")
        timed("node 2's glusterd restarted until node 3 rejects it", lambda: (
            sh(2, "service glusterd restart"),
            poll("node 3 rejecting node 2", lambda: "Rejected" in peer_states(3).get("node2", ""), timeout=120)))
        for k in NODES:
            print("[upgrade] mixed: gluster peer status on node %d: %s" % (k, peer_states(k)), flush=True)
        self.assertIn("Rejected", peer_states(2).get("node3", ""))

        # The operator's tool shows each node's own view.
        tool = os.path.join(os.path.dirname(CHECKS), "tools", "zqglfs", "zqglfs")
        for k in NODES:
            r = on(k, tool, "--json", "status", check=False)
            peers = {p["host"]: p["state"] for p in (json.loads(r.stdout).get("peers") or [])}
            print("[upgrade] mixed: zqglfs status on node %d: peers %s" % (k, peers), flush=True)
            if k == 3:
                self.assertEqual(peers.get("node2"), "rejected")

        timed("library on node 1 in the mixed pool", lambda: checks("Mixed", "mixed", self.state))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: upgrade_day_test.py UPGRADE_CHECKS_BINARY [unittest arguments]")
    CHECKS = os.path.realpath(sys.argv.pop(1))
    unittest.main(verbosity=2)
