"""The command line: 'pool up|down|on|status|start|stop|kill|path|base' and the internal
'_init' (a node's PID 1) and '_serve' (the pool daemon)."""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

from .base import cmd_base
from .common import (CLEAN_PATH, DEFAULT_DIR, MAX_NODES, PRIVATE_PREFIXES, Pool, die,
                     exec_on_node, log, node_addr, nsenter_argv, read_json, wait_gone,
                     write_atomic)
from .daemon import ctl_request, ensure_daemon, serve
from .node_init import node_init
from .registry import ENV_VAR as ZQREG_ENV, find_zqreg
from .release import HOST, ReleaseError, check_release_name, fetch
from .rootfs import create_node, install_node_tools, refresh_node



def glusterd_answers(pool, k):
    rc = exec_on_node(pool, k, ["gluster", "--mode=script", "--timeout=5", "pool", "list"],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                      env={"PATH": CLEAN_PATH, "LANG": "C.UTF-8"})
    return rc == 0


def glusterd_failed(pool, k):
    """True when node k's init reported that glusterd failed to start at boot and no
    glusterd runs there (a slow one that came up later is not a failure)."""
    ready = read_json(os.path.join(pool.node_dir(k), "ready.json")) or {}
    if ready.get("glusterd", 0) == 0:
        return False
    rc = exec_on_node(pool, k, ["/usr/sbin/service", "glusterd", "status"],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                      env={"PATH": CLEAN_PATH, "LANG": "C.UTF-8"})
    return rc == 3


def address_taken(k):
    """True when something already listens on node k's glusterd address (another pool)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(1.0)
    try:
        return s.connect_ex((node_addr(k), 24007)) == 0
    finally:
        s.close()


def boot_and_wait(pool, ks, timeout=90):
    for k in ks:
        if not pool.running(k) and address_taken(k):
            die("%s:24007 is in use by something outside this pool (another pool on this "
                "machine?); not booting node %d" % (node_addr(k), k))
    for k in ks:
        ans = ctl_request(pool, {"op": "boot", "node": k}, timeout=30)
        if ans.get("rc") != 0:
            die("could not boot node %d: %s" % (k, ans.get("error")))
    pending = set(ks)
    deadline = time.monotonic() + timeout
    while pending and time.monotonic() < deadline:
        for k in sorted(pending):
            if pool.ready(k) and glusterd_answers(pool, k):
                pending.discard(k)
            elif pool.ready(k) and glusterd_failed(pool, k):
                # Nothing will change by waiting (e.g. a release that cannot read the
                # node's glusterd state): say so at once.
                log("node %d booted but its glusterd did not start (%s); see %s"
                    % (k, release_text(pool, k),
                       pool.fs(k, "var/log/glusterfs/glusterd.log")))
                deadline = 0
            elif pool.init_rec(k) and not pool.running(k) and \
                    time.monotonic() > deadline - timeout + 2:
                log("node %d stopped while booting" % k)
                deadline = 0
        if pending:
            time.sleep(0.1)
    if pending:
        for k in sorted(pending):
            log("node %d did not come up; console: %s/console.log" % (k, pool.node_dir(k)))
            try:
                with open(os.path.join(pool.node_dir(k), "console.log"), errors="replace") as f:
                    sys.stderr.write("".join(f.readlines()[-15:]))
            except OSError:
                pass
        sys.exit(1)


def check_root_dir(root):
    real = os.path.realpath(root)
    for p in PRIVATE_PREFIXES:
        if real == p or real.startswith(p + "/"):
            die("the pool directory %s lies under %s, which nodes replace; choose another "
                "(for example %s)" % (real, p, DEFAULT_DIR))
    if real == "/" or real.count("/") < 2:
        die("refusing to use %s as the pool directory" % real)


# ---------------------------------------------------------------- GlusterFS releases

GLUSTERFS_ENV = "ZQPOOL_GLUSTERFS"    # the default of 'pool up --glusterfs'


def release_plan(specs, n):
    """{node: release} from --glusterfs values: 'R' for every node 1..n, 'K=R' for node K
    (later values win).  Nodes not named are absent: they keep the release they have."""
    plan = {}
    for spec in specs:
        for item in spec.split(","):
            node, sep, release = item.strip().rpartition("=")
            try:
                check_release_name(release)
            except ReleaseError as e:
                die(str(e), 2)
            if not sep:
                plan.update({k: release for k in range(1, n + 1)})
            elif node.isdigit() and 1 <= int(node) <= n:
                plan[int(node)] = release
            else:
                die("--glusterfs %s: no node %s among 1..%d" % (spec, node, n), 2)
    return plan


def one_release(text):
    try:
        check_release_name(text)
    except ReleaseError as e:
        die(str(e), 2)
    return text


def check_switchable(pool, plan):
    """A node's release changes only while the node is off."""
    for k, release in sorted(plan.items()):
        have = pool.release_rec(k)["release"]
        if have != release and pool.running(k):
            die("node %d runs GlusterFS %s; 'pool stop %d' first to switch it to %s"
                % (k, have, k, release))


def apply_releases(pool, plan):
    """Record each planned node's release (fetching a release that is not here yet)."""
    check_switchable(pool, plan)
    trees = {}
    for release in sorted(set(plan.values()) - {HOST}):
        try:
            trees[release] = fetch(release, log=log)
        except ReleaseError as e:
            die("GlusterFS %s: %s" % (release, e))
    for k, release in sorted(plan.items()):
        rec = {"release": release}
        if release != HOST:
            rec["tree"] = trees[release]
        if rec != pool.release_rec(k):
            pool.set_release_rec(k, rec)
            log("node %d: GlusterFS %s from its next boot" % (k, release))


_host_version = []


def host_version():
    if not _host_version:
        try:
            out = subprocess.run(["/usr/sbin/glusterfsd", "--version"], stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, timeout=10).stdout.decode()
            _host_version.append(out.split()[1] if out.startswith("glusterfs ") else "?")
        except (OSError, subprocess.TimeoutExpired, IndexError):
            _host_version.append("?")
    return _host_version[0]


def release_text(pool, k):
    release = pool.release_rec(k)["release"]
    return "GlusterFS %s (host)" % host_version() if release == HOST else "GlusterFS " + release


def cmd_up(pool, args):
    n = args.n
    if not 1 <= n <= MAX_NODES:
        die("the pool has 1 to %d nodes" % MAX_NODES)
    check_root_dir(pool.root)
    try:
        zqreg = find_zqreg(args.zqreg)
    except LookupError as e:
        die(str(e))
    specs = args.glusterfs or ([os.environ[GLUSTERFS_ENV]] if os.environ.get(GLUSTERFS_ENV)
                               else [])
    plan = release_plan(specs, n)
    if not args.fresh:
        check_switchable(pool, plan)
    t0 = time.monotonic()
    if args.fresh:
        cmd_down(pool, args, quiet=True)
    lockfd = pool.lock()
    try:
        cfg = pool.config()
        have = max(pool.known_nodes() + [cfg.get("nodes", 0)])
        if have > n:
            die("the pool already has %d nodes; 'pool down' first to shrink it" % have)
        shares = sorted(set(cfg.get("shares", []) + [os.path.realpath(s) for s in args.share]))
        new_shares = set(shares) - set(cfg.get("shares", []))
        if new_shares and any(pool.running(k) for k in pool.known_nodes()):
            die("--share applies at boot; 'pool down' first to add %s" % ", ".join(new_shares))
        write_atomic(pool.config_path, json.dumps({"nodes": n, "shares": shares}))
        for k in range(1, n + 1):
            if not create_node(pool, k, n, zqreg):
                refresh_node(pool, k, n, zqreg)
                install_node_tools(pool, k)
        apply_releases(pool, plan)
        ensure_daemon(pool)
        down = [k for k in range(1, n + 1) if not pool.ready(k)]
        if down:
            boot_and_wait(pool, down)
        # A node that runs but whose glusterd was stopped gets it started again.
        for k in range(1, n + 1):
            if k not in down and not glusterd_answers(pool, k):
                rc = exec_on_node(pool, k, ["/usr/sbin/service", "glusterd", "start"],
                                  env={"PATH": CLEAN_PATH, "LANG": "C.UTF-8"})
                if rc != 0:
                    die("could not start glusterd on node %d" % k)
    finally:
        os.close(lockfd)
    log("pool of %d node(s) up in %.1f s (%s)" % (n, time.monotonic() - t0, pool.root))


def cmd_down(pool, args, quiet=False):
    t0 = time.monotonic()
    if not os.path.isdir(pool.root):
        if not quiet:
            log("no pool at %s" % pool.root)
        return
    lockfd = pool.lock()
    try:
        # Power off every node: ending a node's PID 1 ends all of its processes and
        # releases its mount namespace (and with it the XFS and its loop device).
        recs = {}
        for k in pool.known_nodes():
            rec = pool.running(k)
            if rec:
                os.kill(rec["pid"], signal.SIGKILL)
                recs[k] = rec
        for k, rec in recs.items():
            if not wait_gone(rec, 30):
                die("node %d (pid %d) did not stop" % (k, rec["pid"]))
        for k in pool.known_nodes():
            img = os.path.join(pool.node_dir(k), "disk.img")
            if os.path.exists(img):
                release_loops(img)
        rec = pool.daemon()
        if rec:
            os.kill(rec["pid"], signal.SIGTERM)
            if not wait_gone(rec, 10):
                os.kill(rec["pid"], signal.SIGKILL)
                wait_gone(rec, 10)
        # Never remove through a mount point.
        with open("/proc/self/mountinfo") as f:
            for line in f:
                mp = line.split()[4].encode().decode("unicode_escape")
                if mp == pool.root or mp.startswith(pool.root + "/"):
                    die("%s is still mounted; not removing the pool directory" % mp)
        gone = "%s.removing.%d" % (pool.root, os.getpid())
        os.rename(pool.root, gone)
    finally:
        os.close(lockfd)
    shutil.rmtree(gone)
    # Leftovers of a 'down' that was interrupted while removing.
    parent, base = os.path.split(pool.root)
    for name in os.listdir(parent):
        if name.startswith(base + ".removing."):
            leftover = os.path.join(parent, name)
            pid = name.rsplit(".", 1)[-1]
            if pid.isdigit() and not os.path.exists("/proc/" + pid):
                shutil.rmtree(leftover, ignore_errors=True)
    if not quiet:
        log("pool down in %.1f s" % (time.monotonic() - t0))


def release_loops(img):
    """Wait for the loop devices of a powered-off node to go; detach leftovers (they are
    backed by this pool's own image, so they are ours)."""
    deadline = time.monotonic() + 10
    while True:
        r = subprocess.run(["losetup", "-j", img, "-O", "NAME", "-n"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        devs = r.stdout.decode().split()
        if not devs:
            return
        if time.monotonic() > deadline:
            for d in devs:
                subprocess.run(["losetup", "-d", d])
            return
        time.sleep(0.1)


def node_arg(pool, text):
    k = pool.resolve_node(text)
    if k is None:
        die("no node %s in the pool at %s" % (text, pool.root), 2)
    return k


def cmd_on(pool, args):
    argv = args.cmd
    if argv and argv[0] == "--":
        argv = argv[1:]
    if not argv:
        die("usage: pool on K -- CMD [ARG]...", 2)
    k = node_arg(pool, args.node)
    rec = pool.ready(k)
    if not rec:
        die("node %d is not running" % k, 255)
    wd = os.getcwd()
    # The working directory is kept when the node sees it at the same path.
    probe = subprocess.run(nsenter_argv(rec, ["/bin/true"], wd), stderr=subprocess.DEVNULL)
    if probe.returncode != 0:
        wd = "/"
    os.execvp("nsenter", nsenter_argv(rec, argv, wd))


def cmd_status(pool, args):
    cfg = pool.config()
    if not cfg and not pool.known_nodes():
        print("no pool at %s" % pool.root)
        return 3
    d = pool.daemon()
    print("pool %s: %d node(s), daemon %s" % (pool.root, cfg.get("nodes", 0),
                                             "pid %d" % d["pid"] if d else "not running"))
    bad = 0 if d else 1
    for k in pool.known_nodes():
        rec = pool.ready(k)
        if rec:
            g = "glusterd up" if glusterd_answers(pool, k) else "glusterd down"
            print("node%d %s: running, init pid %d, %s, %s"
                  % (k, node_addr(k), rec["pid"], g, release_text(pool, k)))
        else:
            print("node%d %s: off, %s" % (k, node_addr(k), release_text(pool, k)))
            bad = 1
    return bad


def cmd_start(pool, args):
    k = node_arg(pool, args.node)
    lockfd = pool.lock()
    try:
        if args.glusterfs:
            apply_releases(pool, {k: one_release(args.glusterfs)})
        ensure_daemon(pool)
        if not pool.ready(k):
            boot_and_wait(pool, [k])
    finally:
        os.close(lockfd)


def cmd_stop(pool, args, hard=False):
    k = node_arg(pool, args.node)
    lockfd = pool.lock()
    try:
        rec = pool.running(k)
        if not rec:
            return
        os.kill(rec["pid"], signal.SIGKILL if hard else signal.SIGTERM)
        if not wait_gone(rec, 60):
            die("node %d did not stop" % k)
        release_loops(os.path.join(pool.node_dir(k), "disk.img"))
    finally:
        os.close(lockfd)


def cmd_release(pool, args):
    k = node_arg(pool, args.node)
    if not args.release:
        print(pool.release_rec(k)["release"])
        return 0
    lockfd = pool.lock()
    try:
        apply_releases(pool, {k: one_release(args.release)})
    finally:
        os.close(lockfd)
    return 0


def cmd_path(pool, args):
    k = node_arg(pool, args.node)
    print(pool.fs(k, args.path or ""))


COMMANDS = {
    "up": cmd_up,
    "down": cmd_down,
    "status": cmd_status,
    "on": cmd_on,
    "start": cmd_start,
    "stop": cmd_stop,
    "kill": lambda pool, args: cmd_stop(pool, args, hard=True),
    "path": cmd_path,
    "release": cmd_release,
    "base": cmd_base,
}


def parser():
    ap = argparse.ArgumentParser(prog="pool", description="local GlusterFS pool")
    ap.add_argument("--dir", default=os.environ.get("ZQPOOL_DIR", DEFAULT_DIR),
                    help="pool directory (default $ZQPOOL_DIR or %s)" % DEFAULT_DIR)
    ap.add_argument("--zqreg", metavar="PATH",
                    help="the project's zqreg tool, which writes the nodes' registry "
                         "(default $%s, else zqreg on PATH, else build/zqreg in the "
                         "source tree)" % ZQREG_ENV)
    sub = ap.add_subparsers(dest="command", required=True)
    p = sub.add_parser("up", help="bring nodes 1..N up")
    p.add_argument("n", type=int)
    p.add_argument("--fresh", action="store_true", help="tear any existing pool down first")
    p.add_argument("--share", action="append", default=[],
                   help="host directory every node sees at the same path")
    p.add_argument("--glusterfs", action="append", metavar="[K=]RELEASE",
                   help="GlusterFS release of every node (RELEASE) or of node K (K=RELEASE), "
                        "e.g. 11.1; 'host' is the host's own packages (the default for a "
                        "new node; default $%s)" % GLUSTERFS_ENV)
    sub.add_parser("down", help="power off all nodes and remove the pool")
    sub.add_parser("status", help="show the pool")
    p = sub.add_parser("on", help="run a command on a node")
    p.add_argument("node")
    p.add_argument("cmd", nargs=argparse.REMAINDER)
    for name in ("start", "stop", "kill"):
        p = sub.add_parser(name, help="%s one node" % name)
        p.add_argument("node")
        if name == "start":
            p.add_argument("--glusterfs", metavar="RELEASE",
                           help="boot with this GlusterFS release (the node must be off)")
    p = sub.add_parser("release", help="show a node's GlusterFS release, or switch it "
                                       "while the node is off")
    p.add_argument("node")
    p.add_argument("release", nargs="?")
    p = sub.add_parser("base", help="bring the running pool to the state each pool test "
                                    "starts from (no volumes, node 1's peers as asked)")
    group = p.add_mutually_exclusive_group()
    group.add_argument("--alone", action="store_true", help="node 1 without peers")
    group.add_argument("--peers", metavar="K,K",
                       help="node 1's peers (default: every other node)")
    p = sub.add_parser("path", help="host path of a node's own file")
    p.add_argument("node")
    p.add_argument("path", nargs="?")
    return ap


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if len(argv) >= 3 and argv[0] == "_init":
        return node_init(argv[1], int(argv[2]))
    if len(argv) >= 2 and argv[0] == "_serve":
        return serve(argv[1])
    args = parser().parse_args(argv)
    if os.geteuid() != 0:
        die("must run as root")
    return COMMANDS[args.command](Pool(args.dir), args)
