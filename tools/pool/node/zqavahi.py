#!/usr/bin/python3
"""zqavahi.py: node-management script of the local pool (on each node in
/opt/tessellan/Spoolward).

  zqavahi.py COMMAND_FILE         run the request written in COMMAND_FILE (no line end):
      backup_peer_files           copy /var/lib/glusterd/peers to /ws/ddb/glusterd/peers,
                                  then store "0" as nGlusterdPeerFilesBackupStatus
      restore_peer_files          put /ws/ddb/glusterd/peers back as /var/lib/glusterd/peers
      backup_network_to_alldata   copy /etc/hosts and the host name to /ws/ddb/network
  zqavahi.py fix_gluster_volsize  check every volume's bricks on this node and record the
                                  size of the file system under each

Exit status 0 on success, 1 when the request failed, 2 for a bad request.  Each step
is logged to /var/log/zqpool/zqavahi.log.
"""

import os
import shutil
import socket
import sqlite3
import subprocess
import sys
import time

LIVE_PEERS = "/var/lib/glusterd/peers"
COPY_PEERS = "/ws/ddb/glusterd/peers"
NETWORK_COPY = "/ws/ddb/network"
REGISTRY = "/var/lib/zqhost/registry.db"
STATUS_NAME = "nGlusterdPeerFilesBackupStatus"
LOG = "/var/log/zqpool/zqavahi.log"


def note(text):
    with open(LOG, "a") as f:
        f.write("%s [%d] %s\n" % (time.strftime("%Y-%m-%d %H:%M:%S"), os.getpid(), text))


def registry_set(section, name, value):
    if not os.path.exists(REGISTRY):
        os.close(os.open(REGISTRY, os.O_CREAT | os.O_WRONLY | os.O_NOFOLLOW, 0o600))
    con = sqlite3.connect(REGISTRY, timeout=5.0)
    try:
        con.execute("PRAGMA busy_timeout=5000")
        con.execute("PRAGMA journal_mode=WAL")
        con.execute("CREATE TABLE IF NOT EXISTS registry(section TEXT NOT NULL, name TEXT "
                    "NOT NULL, value TEXT NOT NULL, PRIMARY KEY(section, name))")
        con.execute("INSERT OR REPLACE INTO registry(section, name, value) VALUES(?,?,?)",
                    (section, name, value))
        con.commit()
    finally:
        con.close()
    os.chmod(REGISTRY, 0o600)


def replace_dir(src, dst):
    """Make dst an exact copy of src: copy next to it, then swap it into place."""
    parent = os.path.dirname(dst)
    os.makedirs(parent, exist_ok=True)
    tmp = dst + ".new"
    old = dst + ".old"
    for p in (tmp, old):
        if os.path.exists(p):
            shutil.rmtree(p)
    shutil.copytree(src, tmp, symlinks=True)
    if os.path.exists(dst):
        os.rename(dst, old)
    os.rename(tmp, dst)
    if os.path.exists(old):
        shutil.rmtree(old)
    return sorted(os.listdir(dst))


def backup_peer_files():
    if not os.path.isdir(LIVE_PEERS):
        note("backup_peer_files: %s does not exist" % LIVE_PEERS)
        return 1
    files = replace_dir(LIVE_PEERS, COPY_PEERS)
    registry_set("Spoolward", STATUS_NAME, "0")
    note("backup_peer_files: copied %d file(s) %s to %s; %s=0"
         % (len(files), ",".join(files), COPY_PEERS, STATUS_NAME))
    return 0


def restore_peer_files():
    if not os.path.isdir(COPY_PEERS):
        note("restore_peer_files: no copy at %s" % COPY_PEERS)
        return 1
    files = replace_dir(COPY_PEERS, LIVE_PEERS)
    note("restore_peer_files: restored %d file(s) %s to %s"
         % (len(files), ",".join(files), LIVE_PEERS))
    return 0


def backup_network_to_alldata():
    os.makedirs(NETWORK_COPY, exist_ok=True)
    shutil.copyfile("/etc/hosts", os.path.join(NETWORK_COPY, "hosts"))
    with open(os.path.join(NETWORK_COPY, "hostname"), "w") as f:
        f.write(socket.gethostname() + "\n")
    note("backup_network_to_alldata: copied /etc/hosts and host name %s to %s"
         % (socket.gethostname(), NETWORK_COPY))
    return 0


def gluster(*args):
    r = subprocess.run(["gluster", "--mode=script"] + list(args), stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, universal_newlines=True)
    return r.returncode, r.stdout, r.stderr


def fix_gluster_volsize():
    rc, out, err = gluster("volume", "list")
    if rc != 0:
        note("fix_gluster_volsize: gluster volume list failed (%d): %s" % (rc, err.strip()))
        return 1
    volumes = [v for v in out.split() if v and not out.startswith("No volumes")]
    me = {socket.gethostname(), socket.gethostname() + "-dp"}
    for vol in volumes:
        rc, out, err = gluster("volume", "info", vol)
        if rc != 0:
            note("fix_gluster_volsize: volume info %s failed: %s" % (vol, err.strip()))
            return 1
        for line in out.splitlines():
            label, _, brick = line.partition(":")
            if not label.startswith("Brick") or not label[5:].isdigit():
                continue
            host, _, path = brick.strip().partition(":")
            if host not in me:
                continue
            st = os.statvfs(path)
            note("fix_gluster_volsize: %s brick %s: %d bytes" % (vol, path,
                                                                 st.f_blocks * st.f_frsize))
    note("fix_gluster_volsize: checked %d volume(s)" % len(volumes))
    return 0


REQUESTS = {
    "backup_peer_files": backup_peer_files,
    "restore_peer_files": restore_peer_files,
    "backup_network_to_alldata": backup_network_to_alldata,
}


def main(argv):
    if len(argv) != 1:
        note("bad arguments: %r" % argv)
        sys.stderr.write("usage: zqavahi.py COMMAND_FILE | fix_gluster_volsize\n")
        return 2
    arg = argv[0]
    if arg == "fix_gluster_volsize":
        return fix_gluster_volsize()
    try:
        with open(arg) as f:
            request = f.read()
    except OSError as e:
        note("cannot read command file %s: %s" % (arg, e.strerror))
        sys.stderr.write("zqavahi.py: cannot read %s: %s\n" % (arg, e.strerror))
        return 1
    note("request %r from %s" % (request, arg))
    handler = REQUESTS.get(request)
    if handler is None:
        sys.stderr.write("zqavahi.py: unknown request %r\n" % request)
        note("unknown request %r" % request)
        return 2
    try:
        return handler()
    except OSError as e:
        note("%s failed: %s" % (request, e))
        sys.stderr.write("zqavahi.py: %s failed: %s\n" % (request, e))
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
