"""'pool base': brings a running pool to the state every pool test starts from.

The base: every node running with its glusterd answering (thawed, started), no packet
filter rule of the fault tests left for a node's address, no GlusterFS mount, no volume
on any node, nothing left under any node's brick file system, no state of the node
scripts (peer-file and network copies, firewall zone sources, command files), node 1
in a pool with exactly the peers asked for (each connected both ways) and every other
node alone, and no value in any node's "Spoolward" registry section (a fresh pool has
none).

Every step checks its own result; the first that cannot reach the base ends the command
with that step's command line and output (exit 1).  Every command is bounded.  Work on
the nodes goes through the pool daemon, so the command runs from the host or from inside
a node (the pool tests run it on node 1)."""

import os
import re
import subprocess
import tempfile
import time

from .common import die, log
from .daemon import ctl_request
from .registry import find_zqreg
from .rootfs import REGISTRY

# The rules network faults add in front of INPUT for a node's address.
FAULT_RULES = ("INPUT -s {addr} -j DROP", "INPUT -d {addr} -j DROP")


class Failed(Exception):
    pass


def run(pool, k, argv, timeout=60):
    """argv on node k through the daemon, ended after `timeout` s; (rc, out, err).
    rc 255: the node could not be reached (not running), 124: the bound was reached."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            open(os.devnull, "rb") as null:
        req = {"op": "exec", "node": "node%d" % k,
               "argv": ["timeout", "-k", "5", str(timeout)] + list(argv)}
        try:
            ans = ctl_request(pool, req, fds=[null.fileno(), out.fileno(), err.fileno()],
                              timeout=timeout + 15)
        except (OSError, ValueError) as e:
            ans = {"rc": 255, "error": "pool daemon: %s" % e}
        out.seek(0)
        err.seek(0)
        text_err = err.read().decode(errors="replace")
        if ans.get("error"):
            text_err += ans["error"]
        return ans.get("rc", 255), out.read().decode(errors="replace"), text_err


def sh(pool, k, script, timeout=60):
    return run(pool, k, ["/bin/sh", "-c", script], timeout)


def checked(pool, k, argv, what, timeout=60):
    rc, out, err = run(pool, k, argv, timeout)
    if rc != 0:
        raise Failed("%s: on node%d `%s` exited %d\n%s%s"
                     % (what, k, " ".join(argv), rc, out, err))
    return out


def poll(what, fn, timeout):
    """fn() until it returns a true value; that value, or Failed naming `what` and the
    last answer after `timeout` s."""
    deadline = time.monotonic() + timeout
    while True:
        last = fn()
        if last:
            return last
        if time.monotonic() >= deadline:
            raise Failed("%s: not reached within %d s%s"
                         % (what, timeout, "" if last is None else " (last: %r)" % (last,)))
        time.sleep(0.5)


def gluster(pool, k, *args, timeout=60):
    return run(pool, k, ["gluster", "--mode=script", "--timeout=%d" % max(5, timeout - 10)]
               + list(args), timeout)


# ---------------------------------------------------------------- nodes and daemons

def node_runs(pool, k):
    return run(pool, k, ["true"], 20)[0] == 0


def glusterd_answers(pool, k):
    return gluster(pool, k, "pool", "list", timeout=20)[0] == 0


def bring_up(pool, k):
    """Node k running with its glusterd answering."""
    if not node_runs(pool, k):
        ans = ctl_request(pool, {"op": "boot", "node": k}, timeout=30)
        if ans.get("rc") != 0:
            raise Failed("node%d is off and could not be booted: %s" % (k, ans.get("error")))
        poll("node%d running after its boot" % k, lambda: node_runs(pool, k), 90)
    if glusterd_answers(pool, k):
        return
    # A glusterd a fault froze is thawed, one that was stopped is started.
    sh(pool, k, 'p=$(cat /run/glusterd.pid 2>/dev/null) && [ -n "$p" ] && '
                'grep -q "^State:[[:space:]]*T" /proc/$p/status && kill -CONT "$p"', 10)
    if run(pool, k, ["service", "glusterd", "status"], 30)[0] != 0:
        checked(pool, k, ["service", "glusterd", "start"], "starting node%d's glusterd" % k, 180)
    poll("node%d's glusterd answering" % k, lambda: glusterd_answers(pool, k), 90)


def clear_fault_rules(pool, nodes):
    for k in nodes:
        addr = "127.1.1.%d" % k
        for rule in FAULT_RULES:
            for _ in range(20):
                if run(pool, 1, ["iptables", "-w", "5"] + ["-D"] + rule.format(addr=addr).split(),
                       20)[0] != 0:
                    break


def unmount_volumes(pool, k):
    rc, out, err = run(pool, k, ["cat", "/proc/self/mounts"], 10)
    if rc != 0:
        raise Failed("reading node%d's mounts: %s%s" % (k, out, err))
    for line in out.splitlines():
        fields = line.split()
        if len(fields) > 2 and fields[2] == "fuse.glusterfs":
            mp = fields[1].encode().decode("unicode_escape")
            if run(pool, k, ["umount", mp], 30)[0] != 0:
                checked(pool, k, ["umount", "-l", mp], "unmounting %s on node%d" % (mp, k), 30)


# ---------------------------------------------------------------- peers

def peers_of(pool, k):
    """{hostname: state} of node k's peers (`gluster peer status`)."""
    rc, out, err = gluster(pool, k, "peer", "status", timeout=30)
    if rc != 0:
        raise Failed("`gluster peer status` on node%d exited %d\n%s%s" % (k, rc, out, err))
    peers = {}
    for block in out.split("\n\n"):
        host = re.search(r"^Hostname: (\S+)", block, re.M)
        state = re.search(r"^State: (.*)$", block, re.M)
        if host:
            peers[host.group(1)] = state.group(1).strip() if state else ""
    return peers


def connected(state):
    return state == "Peer in Cluster (Connected)"


def wait_peers_connected(pool, k, timeout=60):
    """Waits (bounded) for node k's listed peers to connect; no failure when some do
    not (a later step reports what it could not do)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if all(connected(s) for s in peers_of(pool, k).values()):
            return
        time.sleep(0.5)


def detach(pool, k, host):
    """node k detaches `host`; force only when the plain detach is refused."""
    rc, out, err = gluster(pool, k, "peer", "detach", host)
    if rc == 0:
        return
    rc2, out2, err2 = gluster(pool, k, "peer", "detach", host, "force")
    if rc2 != 0:
        raise Failed("node%d cannot detach %s:\n%s%s\nforced: %s%s"
                     % (k, host, out, err, out2, err2))


def set_peers(pool, nodes, wanted):
    members = {1} | set(wanted)
    # Node 1 leaves every peer it is not to keep.
    for host in peers_of(pool, 1):
        if pool.resolve_node(host) not in wanted:
            detach(pool, 1, host)
    # A node outside node 1's pool leaves any pool of its own (a probe of a node that
    # has peers is refused), so the nodes to bring in are alone.
    in_pool = {pool.resolve_node(host) for host in peers_of(pool, 1)}
    for k in nodes:
        if k != 1 and k not in in_pool:
            for host in peers_of(pool, k):
                detach(pool, k, host)
    for k in sorted(wanted):
        if pool.resolve_node("node%d" % k) is None:
            raise Failed("node%d is not a node of this pool" % k)
        if "node%d" % k not in peers_of(pool, 1):
            checked(pool, 1, ["gluster", "--mode=script", "peer", "probe", "node%d" % k],
                    "node1 probing node%d" % k)

    def settled():
        view = peers_of(pool, 1)
        if sorted(pool.resolve_node(h) for h in view) != sorted(wanted):
            return None
        if not all(connected(s) for s in view.values()):
            return None
        for k in nodes:
            if k == 1:
                continue
            theirs = peers_of(pool, k)
            if k not in members and theirs:
                return None
            if k in members and not connected(theirs.get("node1", "")):
                return None
        return True

    try:
        poll("node1's peers exactly %s, connected" % sorted("node%d" % k for k in wanted),
             settled, 90)
    except Failed as e:
        raise Failed("%s\n%s" % (e, "\n".join("node%d: %s" % (k, peers_of(pool, k))
                                               for k in nodes)))


# ---------------------------------------------------------------- volumes and bricks

def volumes_on(pool, k):
    rc, out, err = gluster(pool, k, "volume", "list", timeout=30)
    if rc != 0:
        raise Failed("`gluster volume list` on node%d exited %d\n%s%s" % (k, rc, out, err))
    return [v for v in out.split() if v] if "No volumes present" not in out else []


def delete_volumes(pool, k):
    for volume in volumes_on(pool, k):
        deadline = time.monotonic() + 60
        while True:
            # Stopping a volume that never started fails; the delete then tells.
            gluster(pool, k, "volume", "stop", volume, "force")
            rc, out, err = gluster(pool, k, "volume", "delete", volume)
            if volume not in volumes_on(pool, k):
                break
            if time.monotonic() >= deadline:
                raise Failed("node%d cannot delete volume %s within 60 s: `gluster volume "
                             "delete` exited %d\n%s%s" % (k, volume, rc, out, err))
            time.sleep(1)


def clear_node_script_state(pool, k):
    """What the node scripts keep between requests: the peer-file and network copies
    (/ws/ddb), the firewall zones' sources, and the command files a request left."""
    checked(pool, k, ["/bin/sh", "-c",
                      "rm -rf /ws/ddb/* /var/lib/zqpool/firewalld/* && "
                      "rm -rf /tmp/zqavahi_command /tmp/zqavahi_command.lock "
                      "/tmp/zqltfirewall /tmp/zqltfirewall.lock"],
            "clearing node%d's node-script state" % k, 60)


def clear_bricks(pool, k):
    """Empties node k's brick file system (only when it is the node's own mount)."""
    checked(pool, k, ["/bin/sh", "-c",
                      "mountpoint -q /ws/disk1 && "
                      "find /ws/disk1 -mindepth 1 -maxdepth 1 ! -name lost+found "
                      "-exec rm -rf -- {} +"],
            "emptying node%d's /ws/disk1" % k, 120)


# ---------------------------------------------------------------- registry

def clear_registry(pool, k, zqreg):
    """Deletes every value of node k's "Spoolward" section, through zqreg on the node's
    registry file (seen at the same host path from the host and from every node)."""
    env = dict(os.environ, ZQHOST_REGISTRY_PATH=pool.fs(k, REGISTRY))

    def zq(*args):
        try:
            r = subprocess.run([zqreg, "--db", env["ZQHOST_REGISTRY_PATH"]] + list(args), env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=30)
        except (OSError, subprocess.TimeoutExpired) as e:
            raise Failed("zqreg %s on node%d's registry: %s" % (" ".join(args), k, e))
        if r.returncode != 0:
            raise Failed("zqreg %s on node%d's registry exited %d: %s"
                         % (" ".join(args), k, r.returncode, r.stderr.decode(errors="replace")))
        return r.stdout.decode(errors="replace")

    for line in zq("list", "Spoolward").splitlines():
        fields = line.split("\t")
        if len(fields) >= 2 and fields[0] == "Spoolward":
            zq("delete", "Spoolward", fields[1])


# ---------------------------------------------------------------- the command

def cmd_base(pool, args):
    t0 = time.monotonic()
    nodes = list(range(1, pool.config().get("nodes", 0) + 1))
    if not nodes:
        die("no pool at %s" % pool.root)
    if args.alone:
        wanted = set()
    elif args.peers is not None:
        wanted = set()
        for text in filter(None, args.peers.split(",")):
            k = pool.resolve_node(text)
            if k is None or k == 1:
                die("--peers: %s is not another node of this pool" % text, 2)
            wanted.add(k)
    else:
        wanted = set(nodes) - {1}
    try:
        zqreg = find_zqreg(args.zqreg)
    except LookupError as e:
        die(str(e))
    try:
        for k in nodes:
            bring_up(pool, k)
        clear_fault_rules(pool, nodes)
        for k in nodes:
            unmount_volumes(pool, k)
        for k in nodes:
            wait_peers_connected(pool, k)
            delete_volumes(pool, k)
        for k in nodes:
            clear_bricks(pool, k)
            clear_node_script_state(pool, k)
        set_peers(pool, nodes, wanted)
        for k in nodes:
            clear_registry(pool, k, zqreg)
    except Failed as e:
        die("base not reached: %s" % e)
    log("base reached in %.1f s: %d node(s), node1's peers: %s"
        % (time.monotonic() - t0, len(nodes),
           ", ".join("node%d" % k for k in sorted(wanted)) or "none"))
