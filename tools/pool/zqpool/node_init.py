"""PID 1 of a node ('pool _init ROOT K', started by the daemon inside new mount, PID and
UTS namespaces): build the node's root out of bind mounts, switch to it, start glusterd,
report ready, reap orphans, and on SIGTERM stop glusterd and power the node off.

Everything this module needs is imported before the root changes: after pivot_root the
source tree may no longer be visible."""

import ctypes
import json
import os
import signal
import socket
import stat
import subprocess
import threading

from .common import CLEAN_PATH, NODE_DIRS, NODE_FILES, Pool, libc, proc_starttime, \
    read_json, write_atomic
from .release import HOST, bind_pairs

SYS_pivot_root = 155
MNT_DETACH = 2

# Top-level host entries that the node gets fresh instead of replicated.
SPECIAL = {"proc", "run", "tmp", "lost+found"}
RUN_SUBDIRS = ("lock", "gluster", "zqpool", "zqnode")
SCRATCH = "/run/zqboot"


def sh(*argv):
    r = subprocess.run(list(argv), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(argv), r.stdout.decode(errors="replace").strip()))


class RootBuilder:
    """Builds a node's root file system out of bind mounts, inside the node's own mount
    namespace.  Host directories are never written: where a node needs an entry that the
    host directory lacks, that directory is shadowed by a tmpfs holding bind mounts of
    the host's entries plus the node's own."""

    def __init__(self, newroot, scratch):
        self.newroot = newroot
        self.scratch = scratch
        self.ours = {newroot}
        self.count = 0

    def replicate(self, src, dst):
        st = os.lstat(src)
        if stat.S_ISLNK(st.st_mode):
            os.symlink(os.readlink(src), dst)
        elif stat.S_ISDIR(st.st_mode):
            os.mkdir(dst, stat.S_IMODE(st.st_mode))
            sh("mount", "--rbind", src, dst)
        elif stat.S_ISREG(st.st_mode):
            open(dst, "w").close()
            sh("mount", "--bind", src, dst)
        # sockets, fifos, devices at the top of a directory are not carried over

    def shadow(self, d):
        self.count += 1
        orig = os.path.join(self.scratch, "orig%d" % self.count)
        os.mkdir(orig)
        sh("mount", "--rbind", d, orig)
        mode = stat.S_IMODE(os.stat(d).st_mode)
        sh("mount", "-t", "tmpfs", "-o", "mode=%o,size=1m" % mode, "zqshadow", d)
        for name in sorted(os.listdir(orig)):
            self.replicate(os.path.join(orig, name), os.path.join(d, name))
        sh("umount", "-l", orig)
        os.rmdir(orig)
        self.ours.add(d)

    def make(self, rel, is_dir):
        """Make sure newroot/rel exists as a mount point."""
        cur = self.newroot
        parts = [p for p in rel.split("/") if p]
        for i, part in enumerate(parts):
            nxt = os.path.join(cur, part)
            last = i == len(parts) - 1
            if not os.path.lexists(nxt):
                if cur not in self.ours:
                    self.shadow(cur)
                if os.path.lexists(nxt):
                    pass
                elif last and not is_dir:
                    open(nxt, "w").close()
                else:
                    os.mkdir(nxt, 0o755)
                self.ours.add(nxt)
            cur = nxt
        return cur

    def bind(self, src, rel):
        dst = self.make(rel, os.path.isdir(src))
        sh("mount", "--bind", src, dst)
        return dst


# ---------------------------------------------------------------- boot steps

def record_init(nd):
    """Write init.json: this process's host PID and start time (the pool's handle on the
    node).  Must run while the host's /proc is still mounted."""
    host_pid = int(os.readlink("/proc/self"))
    if os.getpid() != 1:
        raise SystemExit("node init must be PID 1 of a new PID namespace")
    rec = {"pid": host_pid, "start": proc_starttime(host_pid)}
    write_atomic(os.path.join(nd, "init.json"), json.dumps(rec))
    return rec


def mount_scratch():
    """Our own /run first: scratch space that is not part of the replicated host tree.
    Returns the (empty tmpfs) directory the new root is built in."""
    sh("mount", "-t", "tmpfs", "-o", "mode=755", "zqrun", "/run")
    newroot = os.path.join(SCRATCH, "root")
    os.makedirs(newroot)
    sh("mount", "-t", "tmpfs", "-o", "mode=755,size=1m", "zqroot", newroot)
    return newroot


def replicate_host_root(rb):
    """Every top-level entry of the host's root, except those the node gets fresh."""
    for name in sorted(os.listdir("/")):
        if name in SPECIAL:
            continue
        rb.replicate(os.path.join("/", name), os.path.join(rb.newroot, name))


def make_node_run(pool, k, newroot):
    """Fresh /proc and /tmp mount points and a fresh /run holding the pool's control
    socket directory (/run/zqpool) and the node mark (/run/zqnode/node)."""
    for name in ("proc", "run", "tmp"):
        os.mkdir(os.path.join(newroot, name), 0o755)
    sh("mount", "-t", "tmpfs", "-o", "mode=755,size=64m", "run", os.path.join(newroot, "run"))
    for sub in RUN_SUBDIRS:
        os.mkdir(os.path.join(newroot, "run", sub))
    sh("mount", "--bind", pool.ctl_dir, os.path.join(newroot, "run/zqpool"))
    with open(os.path.join(newroot, "run/zqnode/node"), "w") as f:
        f.write("%d\n" % k)


# The node's own /var/lib: its directories there (glusterd's among them) are plain
# directories of one file system, as on a real node, so that a daemon directory can be
# replaced by a rename from beside it. The host's other entries are bound into it.
NODE_VAR_LIB = "var/lib"


def bind_node_var_lib(rb, pool, k):
    own = pool.fs(k, NODE_VAR_LIB)
    dst = rb.make(NODE_VAR_LIB, True)
    sh("mount", "--bind", own, dst)
    node_owned = {rel[len(NODE_VAR_LIB) + 1:].split("/")[0] for rel in NODE_DIRS
                  if rel.startswith(NODE_VAR_LIB + "/")}
    host = "/" + NODE_VAR_LIB
    for name in sorted(os.listdir(host)):
        if name in node_owned:
            continue
        src, at = os.path.join(host, name), os.path.join(dst, name)
        st = os.lstat(src)
        if stat.S_ISLNK(st.st_mode):
            if not os.path.lexists(at):
                os.symlink(os.readlink(src), at)
        elif stat.S_ISDIR(st.st_mode):
            os.makedirs(at, exist_ok=True)
            sh("mount", "--rbind", src, at)
        elif stat.S_ISREG(st.st_mode):
            if not os.path.lexists(at):
                open(at, "w").close()
            sh("mount", "--bind", src, at)
    rb.ours.add(dst)


def bind_node_files(rb, pool, k):
    """The node's own directories and files over the same paths."""
    bind_node_var_lib(rb, pool, k)
    for rel in NODE_DIRS + NODE_FILES:
        if not rel.startswith(NODE_VAR_LIB + "/"):
            rb.bind(pool.fs(k, rel), rel)


def bind_shares(rb, pool, k, shares):
    """Host directories the caller asked to see at the same path (for example a build
    directory that lies under a path the node replaces, such as /tmp)."""
    for share in shares:
        if not os.path.isdir(share):
            continue
        rel = share.strip("/")
        private = next((d for d in NODE_DIRS if rel.startswith(d + "/")), None)
        if private:
            # Under one of the node's own directories (a tree under /tmp): the mount point
            # goes into the node's directory itself. Shadowing it would send what the node
            # writes there to a throw-away tmpfs instead of the node's own directory.
            os.makedirs(pool.fs(k, rel), exist_ok=True)
        else:
            rb.make(rel, True)
        sh("mount", "--rbind", share, os.path.join(rb.newroot, rel))


def bind_release(pool, k, newroot):
    """A node recorded with another GlusterFS release than the host's gets that release's
    programs, libraries and translators bound over the host's, before glusterd starts.
    Returns the release."""
    rec = pool.release_rec(k)
    if rec["release"] == HOST:
        return HOST
    tree = rec["tree"]
    for src, dst in bind_pairs(tree):
        if not os.path.exists(src):
            raise RuntimeError("GlusterFS %s: %s is missing (fetch it again)" % (rec["release"], src))
        sh("mount", "--bind", src, os.path.join(newroot, dst.lstrip("/")))
    return rec["release"]


def mount_bricks(cfg, newroot):
    """The node's brick file system: XFS on a loop device (released when the node's mount
    namespace goes away, so a powered-off node leaves no loop device behind)."""
    sh("mount", "-o", "loop", "-t", "xfs", cfg["image"],
       os.path.join(newroot, cfg["brick_root"].lstrip("/")))


def build_root(pool, k, cfg, shares):
    """The node's whole file system view, ready to switch to; returns its directory."""
    newroot = mount_scratch()
    rb = RootBuilder(newroot, SCRATCH)
    replicate_host_root(rb)
    make_node_run(pool, k, newroot)
    bind_node_files(rb, pool, k)
    bind_shares(rb, pool, k, shares)
    release = bind_release(pool, k, newroot)
    print("node %d: GlusterFS %s" % (k, release), flush=True)
    mount_bricks(cfg, newroot)
    return newroot


def switch_root(newroot):
    """pivot_root into newroot, drop the host's tree, mount the node's own /proc."""
    os.chdir(newroot)
    os.mkdir(".oldroot")
    if libc.syscall(SYS_pivot_root, b".", b".oldroot") != 0:
        raise OSError(ctypes.get_errno(), "pivot_root")
    os.chdir("/")
    if libc.umount2(b"/.oldroot", MNT_DETACH) != 0:
        raise OSError(ctypes.get_errno(), "umount /.oldroot")
    os.rmdir("/.oldroot")
    sh("mount", "-t", "proc", "-o", "nosuid,nodev,noexec", "proc", "/proc")


def shutdown_on_signal():
    """An event set by SIGTERM or SIGINT."""
    shutdown = threading.Event()

    def on_term(signum, frame):
        shutdown.set()

    signal.signal(signal.SIGTERM, on_term)
    signal.signal(signal.SIGINT, on_term)
    return shutdown


def report_ready(ndfd, rec, glusterd_rc):
    """Write ready.json (init.json's record plus glusterd's start status) through the
    node directory's descriptor, opened before the root changed."""
    data = json.dumps(dict(rec, glusterd=glusterd_rc)).encode()
    fd = os.open("ready.json.tmp", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=ndfd)
    os.write(fd, data)
    os.close(fd)
    os.rename("ready.json.tmp", "ready.json", src_dir_fd=ndfd, dst_dir_fd=ndfd)


def reap_until(shutdown):
    """Reap orphans until told to shut down."""
    while not shutdown.is_set():
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            pid = 0
        if pid == 0:
            shutdown.wait(0.2)


def node_init(root, k):
    """PID 1 of node k: build the node's file system view, start glusterd, reap."""
    pool = Pool(root)
    nd = pool.node_dir(k)
    cfg = read_json(os.path.join(nd, "node.json"))
    shares = pool.config().get("shares", [])
    rec = record_init(nd)
    ndfd = os.open(nd, os.O_DIRECTORY)

    socket.sethostname(cfg["hostname"])
    switch_root(build_root(pool, k, cfg, shares))
    shutdown = shutdown_on_signal()

    env = {"PATH": CLEAN_PATH, "LANG": "C.UTF-8", "HOME": "/root"}
    r = subprocess.run(["/usr/sbin/service", "glusterd", "start"], env=env)
    print("node %d: glusterd start exited %d" % (k, r.returncode), flush=True)
    report_ready(ndfd, rec, r.returncode)
    os.close(ndfd)
    print("node %d: up" % k, flush=True)

    reap_until(shutdown)
    print("node %d: shutting down" % k, flush=True)
    subprocess.run(["/usr/sbin/service", "glusterd", "stop"], env=env)
    # Leaving PID 1 ends every remaining process of the node.
    os._exit(0)
