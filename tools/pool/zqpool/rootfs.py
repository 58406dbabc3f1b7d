"""A node's own files on the host (nodes/K/fs, bound over the same paths inside the node
at boot): directories, GlusterFS configuration, /etc/hosts, the node tool and scripts,
the registry, and the XFS image its bricks live on."""

import json
import os
import shutil
import subprocess

from .common import (BRICK_ROOT, IMAGE_SIZE, NODE_DIRS, NODE_FILES, TOOL_DIR, die,
                     node_addr, write_atomic)
from .registry import registry_set

REGISTRY = "var/lib/zqhost/registry.db"


def hosts_text(n):
    lines = ["127.0.0.1\tlocalhost"]
    for k in range(1, n + 1):
        lines.append("%s\tnode%d node%d-dp" % (node_addr(k), k, k))
    return "\n".join(lines) + "\n"


def ensure_hosts(path, n):
    """Make sure every node name is in a node's /etc/hosts, editing the file in place so a
    running node (which sees it through a bind mount) sees the change."""
    want = {}
    for k in range(1, n + 1):
        want["node%d" % k] = node_addr(k)
    with open(path, "r+") as f:
        text = f.read()
        present = set()
        for line in text.splitlines():
            fields = line.split("#", 1)[0].split()
            present.update(fields[1:])
        missing = [k for k in range(1, n + 1)
                   if "node%d" % k not in present or "node%d-dp" % k not in present]
        if not missing:
            return
        add = "".join("%s\tnode%d node%d-dp\n" % (node_addr(k), k, k) for k in missing)
        if text and not text.endswith("\n"):
            add = "\n" + add
        f.seek(0, os.SEEK_END)
        f.write(add)


def write_nsswitch(pool, k):
    """Nodes look names up in their own /etc/hosts only: a name that is not there must fail
    at once instead of becoming a DNS query that leaves the machine."""
    path = pool.fs(k, "etc/nsswitch.conf")
    if os.path.exists(path):
        return
    with open("/etc/nsswitch.conf") as f:
        lines = f.read().splitlines()
    out = [("hosts:          files" if line.split(":", 1)[0].strip() == "hosts" else line) for line in lines]
    if not any(line.startswith("hosts:") for line in out):
        out.append("hosts:          files")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def name_map(n):
    return ",".join("node%d=node%d-dp" % (k, k) for k in range(1, n + 1))


def glusterd_vol(k):
    with open("/etc/glusterfs/glusterd.vol") as f:
        lines = f.read().splitlines()
    out = []
    for line in lines:
        if "transport.socket.bind-address" in line:
            continue
        if line.strip() == "end-volume":
            out.append("    option transport.socket.bind-address %s" % node_addr(k))
        out.append(line)
    return "\n".join(out) + "\n"


def install_node_tools(pool, k):
    """(Re)install the node tool, the node scripts and the init script into node k."""
    src = os.path.join(TOOL_DIR, "node")
    copies = [("arch", "usr/local/bin/arch"),
              ("zqavahi.py", "opt/tessellan/Spoolward/zqavahi.py"),
              ("zqfirewalld.py", "opt/tessellan/Spoolward/zqfirewalld.py"),
              ("glusterd.init", "etc/init.d/glusterd")]
    for name, rel in copies:
        dst = pool.fs(k, rel)
        # Overwrite in place: a bind-mounted file must keep its inode.
        with open(os.path.join(src, name), "rb") as f:
            data = f.read()
        with open(dst, "wb") as f:
            f.write(data)
        os.chmod(dst, 0o755)


def write_name_map(pool, k, n, zqreg):
    registry_set(zqreg, pool.fs(k, REGISTRY), "Host", "sNodeNameMap", name_map(n))


def create_node(pool, k, n, zqreg):
    nd = pool.node_dir(k)
    if os.path.exists(os.path.join(nd, "created")):
        return False
    if os.path.exists(nd):
        # A half-made node from an interrupted run: it never booted, start it over.
        if pool.running(k):
            die("node %d is running but was never completely created; run 'pool down'" % k)
        shutil.rmtree(nd)
    os.makedirs(nd, mode=0o700)
    for rel in NODE_DIRS:
        os.makedirs(pool.fs(k, rel), exist_ok=True)
    os.chmod(pool.fs(k, "tmp"), 0o1777)
    for rel in NODE_FILES:
        os.makedirs(os.path.dirname(pool.fs(k, rel)), exist_ok=True)
    # GlusterFS configuration: the packaged files, glusterd bound to this node's address.
    for name in os.listdir("/etc/glusterfs"):
        s = os.path.join("/etc/glusterfs", name)
        if os.path.isfile(s):
            shutil.copy2(s, pool.fs(k, "etc/glusterfs"))
    write_atomic(pool.fs(k, "etc/glusterfs/glusterd.vol"), glusterd_vol(k))
    # Working directory: the option groups only (the packaged hook scripts act on
    # system-wide services such as samba and are left out of the pool).
    if os.path.isdir("/var/lib/glusterd/groups"):
        shutil.copytree("/var/lib/glusterd/groups", pool.fs(k, "var/lib/glusterd/groups"))
    with open(pool.fs(k, "etc/hosts"), "w") as f:
        f.write(hosts_text(n))
    write_nsswitch(pool, k)
    install_node_tools(pool, k)
    write_name_map(pool, k, n, zqreg)
    os.makedirs(pool.fs(k, BRICK_ROOT), exist_ok=True)
    img = os.path.join(nd, "disk.img")
    with open(img, "wb") as f:
        f.truncate(IMAGE_SIZE)
    r = subprocess.run(["mkfs.xfs", "-q", "-f", "-L", "node%d" % k, img],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode != 0:
        die("mkfs.xfs failed for node %d: %s" % (k, r.stdout.decode(errors="replace")))
    write_atomic(os.path.join(nd, "node.json"), json.dumps({
        "node": k, "hostname": "node%d" % k, "address": node_addr(k),
        "image": img, "brick_root": "/" + BRICK_ROOT}))
    write_atomic(os.path.join(nd, "created"), "")
    return True


def refresh_node(pool, k, n, zqreg):
    """Keep an existing node's view of the pool up to date when the pool grows."""
    ensure_hosts(pool.fs(k, "etc/hosts"), n)
    write_nsswitch(pool, k)
    write_name_map(pool, k, n, zqreg)
