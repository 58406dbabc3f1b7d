"""What every part of the pool shares: paths and constants, messages, small file helpers,
process identity, the layout of a pool directory and running a command on a node."""

import ctypes
import fcntl
import json
import os
import subprocess
import sys
import time

TOOL_DIR = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))   # tools/pool
SELF = os.path.join(TOOL_DIR, "pool")         # the launcher; nodes and the daemon run it
SOURCE_DIR = os.path.dirname(os.path.dirname(TOOL_DIR))                   # the source tree
PYTHON = "/usr/bin/python3"
DEFAULT_DIR = "/var/tmp/zqpool"
MAX_NODES = 16
IMAGE_SIZE = 512 * 1024 * 1024   # sparse; XFS needs at least 300 MiB
BRICK_ROOT = "ws/disk1"          # where each node's XFS is mounted (relative to /)
CTL_IN_NODE = "/run/zqpool"      # where the pool's control socket appears inside a node
NODE_MARK = "/run/zqnode"        # exists only inside a pool node
CLEAN_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"

# Per-node directories and files, bound over the same path inside the node.
NODE_DIRS = [
    "var/lib/glusterd", "var/log/glusterfs", "etc/glusterfs", "etc/init.d",
    "opt/tessellan/Spoolward", "ws", "mnt", "tmp",
    "var/lib/zqhost", "var/log/zqhost", "var/lib/zqpool", "var/log/zqpool",
]
NODE_FILES = ["etc/hosts", "etc/nsswitch.conf", "usr/local/bin/arch"]

# Host paths a pool directory must not be placed under: they are replaced inside a node.
PRIVATE_PREFIXES = ["/tmp", "/run", "/proc", "/sys", "/dev", "/mnt", "/ws", "/opt/tessellan",
                    "/var/lib/glusterd", "/var/log/glusterfs", "/etc"]

libc = ctypes.CDLL(None, use_errno=True)


def die(msg, code=1):
    print("pool: " + msg, file=sys.stderr)
    sys.exit(code)


def log(msg):
    print("pool: " + msg, file=sys.stderr, flush=True)


def node_addr(k):
    return "127.1.1.%d" % k


def write_atomic(path, text, mode=0o644):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.chmod(tmp, mode)
    os.rename(tmp, path)


def read_json(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


# ---------------------------------------------------------------- process identity

def proc_starttime(pid):
    """Start time (clock ticks since boot) of a live, non-zombie process, else None."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            data = f.read()
    except OSError:
        return None
    rest = data[data.rfind(")") + 2:].split()
    if rest[0] in ("Z", "X"):
        return None
    return int(rest[19])


def proc_cmdline(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
    except OSError:
        return []


def proc_matches(rec, marker):
    """True when the process recorded in rec ({pid, start}) is still the one we started."""
    if not rec:
        return False
    pid, start = rec.get("pid"), rec.get("start")
    if not isinstance(pid, int) or pid <= 1:
        return False
    if proc_starttime(pid) != start:
        return False
    return all(m in proc_cmdline(pid) for m in marker)


def wait_gone(rec, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc_starttime(rec["pid"]) != rec["start"]:
            return True
        time.sleep(0.05)
    return False


# ---------------------------------------------------------------- pool layout

class Pool:
    def __init__(self, root):
        self.root = os.path.abspath(root)
        self.nodes_dir = os.path.join(self.root, "nodes")
        self.ctl_dir = os.path.join(self.root, "ctl")
        self.sock = os.path.join(self.ctl_dir, "ctl.sock")
        self.config_path = os.path.join(self.root, "pool.json")
        self.daemon_pid = os.path.join(self.root, "poold.pid")

    def node_dir(self, k):
        return os.path.join(self.nodes_dir, str(k))

    def fs(self, k, rel=""):
        return os.path.join(self.node_dir(k), "fs", rel.lstrip("/"))

    def config(self):
        return read_json(self.config_path) or {}

    # -- the GlusterFS release a node boots with: {"release": "11.1", "tree": DIR} for a
    # fetched release; no record (or "host") for the host's own packages.
    def release_rec(self, k):
        return read_json(os.path.join(self.node_dir(k), "glusterfs.json")) or {"release": "host"}

    def set_release_rec(self, k, rec):
        write_atomic(os.path.join(self.node_dir(k), "glusterfs.json"), json.dumps(rec))

    def known_nodes(self):
        try:
            return sorted(int(n) for n in os.listdir(self.nodes_dir) if n.isdigit())
        except FileNotFoundError:
            return []

    def lock(self):
        """Serialise commands that change the pool.  'down' moves the directory away
        while holding the lock, so a lock taken on a file that is no longer the pool's
        is dropped and taken again."""
        path = os.path.join(self.root, ".lock")
        while True:
            os.makedirs(self.root, mode=0o700, exist_ok=True)
            fd = os.open(path, os.O_CREAT | os.O_RDWR, 0o600)
            fcntl.flock(fd, fcntl.LOCK_EX)
            try:
                st = os.stat(path)
                if (st.st_dev, st.st_ino) == (os.fstat(fd).st_dev, os.fstat(fd).st_ino):
                    return fd
            except FileNotFoundError:
                pass
            os.close(fd)

    # -- node identity
    def init_rec(self, k):
        return read_json(os.path.join(self.node_dir(k), "init.json"))

    def init_marker(self, k):
        return ["_init", self.root, str(k)]

    def running(self, k):
        rec = self.init_rec(k)
        return rec if proc_matches(rec, self.init_marker(k)) else None

    def ready(self, k):
        rec = self.running(k)
        if not rec:
            return None
        ready = read_json(os.path.join(self.node_dir(k), "ready.json"))
        if not ready or ready.get("pid") != rec["pid"] or ready.get("start") != rec["start"]:
            return None
        return rec

    def daemon(self):
        rec = read_json(self.daemon_pid)
        return rec if proc_matches(rec, ["_serve", self.root]) else None

    def resolve_node(self, name):
        """Node number for 'K', 'nodeK', 'nodeK-dp' or '127.1.1.K', or None."""
        name = name.strip()
        for form in ("node", ""):
            if name.startswith(form):
                rest = name[len(form):]
                if rest.endswith("-dp") and form:
                    rest = rest[:-3]
                if rest.isdigit() and (form or name == rest):
                    k = int(rest)
                    return k if k in self.known_nodes() else None
        if name.startswith("127.1.1.") and name[8:].isdigit():
            k = int(name[8:])
            return k if k in self.known_nodes() else None
        return None


# ---------------------------------------------------------------- node execution

def nsenter_argv(rec, argv, wd="/"):
    return ["nsenter", "-t", str(rec["pid"]), "-m", "-u", "-p", "-r", "--wdns=" + wd,
            "--"] + list(argv)


def exec_on_node(pool, k, argv, wd="/", stdin=None, stdout=None, stderr=None, env=None):
    """Run argv on node k and return its exit status (128+N for signal N), or None when
    the node is not running."""
    rec = pool.ready(k)
    if not rec:
        return None
    p = subprocess.Popen(nsenter_argv(rec, argv, wd), stdin=stdin, stdout=stdout,
                         stderr=stderr, env=env, close_fds=True)
    return exit_status(p.wait())


def exit_status(rc):
    return 128 - rc if rc < 0 else rc
