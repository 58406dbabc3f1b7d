#!/usr/bin/python3
"""Tests of the local pool itself (tools/pool) on a running 3-node pool: what a node sees,
the node tool and node scripts, idempotent start, daemon restart, power-off and boot."""

import json
import os
import sqlite3
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from poolcheck import POOL, host_path, on, peers_connected, poll, pool, sh, start_from_base  # noqa: E402

NODES = (1, 2, 3)
FIXED_DIRS = ["/var/lib/glusterd", "/var/log/glusterfs", "/etc/glusterfs", "/etc/init.d",
              "/opt/tessellan/Spoolward", "/ws", "/mnt", "/tmp", "/var/lib/zqhost",
              "/var/log/zqhost"]


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def arch(k, *args, check=False):
    return on(k, "/usr/local/bin/arch", *args, check=check)


def registry_get(k, section, name):
    con = sqlite3.connect(host_path(k, "var/lib/zqhost/registry.db"))
    try:
        row = con.execute("SELECT value FROM registry WHERE section=? AND name=?",
                          (section, name)).fetchone()
    finally:
        con.close()
    return row[0] if row else None


def init_pids():
    root = os.environ.get("ZQPOOL_DIR", "/var/tmp/zqpool")
    out = {}
    for k in NODES:
        with open(os.path.join(root, "nodes", str(k), "init.json")) as f:
            out[k] = json.load(f)["pid"]
    return out


def ensure_peers():
    for peer in ("node2", "node3"):
        arch(1, "probe", "node1", peer, check=True)
    for k in NODES:
        poll("node%d peers" % k, lambda: peers_connected(k) == 2, 60)


class NodeView(unittest.TestCase):
    def test_identity_and_names(self):
        for k in NODES:
            self.assertEqual(sh(k, "hostname").stdout.strip(), "node%d" % k)
            hosts = sh(k, "cat /etc/hosts").stdout
            for m in NODES:
                line = [l.split() for l in hosts.splitlines() if "node%d-dp" % m in l.split()]
                self.assertEqual(line, [["127.1.1.%d" % m, "node%d" % m, "node%d-dp" % m]])
            self.assertEqual(registry_get(k, "Host", "sNodeNameMap"),
                             "node1=node1-dp,node2=node2-dp,node3=node3-dp")
            mode = os.stat(host_path(k, "var/lib/zqhost/registry.db")).st_mode & 0o777
            self.assertEqual(mode, 0o600)

    def test_process_list_is_the_nodes_own(self):
        for k in NODES:
            r = sh(k, "ps -eo pid=,comm= | awk '$2==\"glusterd\"{print $1}'; cat /run/glusterd.pid")
            pids = r.stdout.split()
            self.assertEqual(len(pids), 2, r.stdout)
            self.assertEqual(pids[0], pids[1])
            first = sh(k, "ps -o args= -p 1").stdout
            self.assertIn("_init", first)
            self.assertIn(" %d" % k, first)

    def test_fixed_paths_are_private(self):
        for d in FIXED_DIRS:
            mark = "%s/.zqpool-isolation" % d
            on(1, "/bin/sh", "-c", 'echo node1 > "$1"', "sh", mark)
            try:
                self.assertEqual(sh(1, "cat %s" % mark).stdout, "node1\n")
                with open(host_path(1, mark)) as f:
                    self.assertEqual(f.read(), "node1\n")
                for k in (2, 3):
                    self.assertNotEqual(on(k, "test", "-e", mark, check=False).returncode, 0,
                                        "node%d sees node1's %s" % (k, mark))
                self.assertFalse(os.path.exists(mark), "the host sees " + mark)
            finally:
                on(1, "rm", "-f", mark)

    def test_bricks_have_their_own_xfs(self):
        devs = set()
        for k in NODES:
            r = sh(k, "findmnt -n -o SOURCE,FSTYPE /ws/disk1").stdout.split()
            self.assertEqual(r[1], "xfs")
            self.assertTrue(r[0].startswith("/dev/loop"), r)
            devs.add(r[0])
            f = "/ws/disk1/.zqpool-xattr"
            sh(k, "touch %s && setfattr -n trusted.zqpool -v node%d %s" % (f, k, f))
            got = sh(k, "getfattr --only-values -n trusted.zqpool %s; rm -f %s" % (f, f)).stdout
            self.assertEqual(got, "node%d" % k)
        self.assertEqual(len(devs), 3)


class NodeTool(unittest.TestCase):
    def test_name2ip_and_gethostname(self):
        r = arch(1, "name2ip", "node2-dp", "node3")
        self.assertEqual((r.returncode, r.stdout), (0, "127.1.1.3\n"))
        self.assertEqual(arch(3, "name2ip", "127.1.1.1", "node2-dp").stdout, "127.1.1.2\n")
        r = arch(1, "gethostname", "127.1.1.2")
        self.assertEqual((r.returncode, r.stdout), (0, "node2\n"))
        self.assertEqual(arch(1, "name2ip", "node9", "node1").returncode, 255)
        r = arch(1, "name2ip", "node2", "no-such-name")
        self.assertEqual(r.returncode, 1)
        self.assertIn("no-such-name", r.stderr)
        self.assertEqual(arch(1, "gethostname", "127.1.1.99").returncode, 1)
        self.assertEqual(arch(1, "frobnicate").returncode, 2)
        log = sh(2, "cat /var/log/zqpool/arch.log").stdout
        self.assertIn("called: _name2ip node3", log)

    def test_resolve_edits_the_targets_hosts_in_place(self):
        path = host_path(3, "etc/hosts")
        with open(path) as f:
            original = f.read()
        inode = os.stat(path).st_ino
        try:
            self.assertEqual(arch(1, "manage", "tessellan", "resolve", "node3-dp",
                                  "zq-alias", "127.1.1.9").returncode, 0)
            self.assertEqual(sh(3, "getent hosts zq-alias").stdout.split(),
                             ["127.1.1.9", "zq-alias"])
            self.assertNotEqual(on(1, "getent", "hosts", "zq-alias", check=False).returncode, 0)
            self.assertEqual(arch(2, "manage", "tessellan", "resolve", "node3", "zq-alias",
                                  "127.1.1.8").returncode, 0)
            hosts = sh(3, "cat /etc/hosts").stdout
            self.assertEqual([l for l in hosts.splitlines() if "zq-alias" in l],
                             ["127.1.1.8\tzq-alias"])
            # Adding what is there changes nothing.
            before = sh(3, "cat /etc/hosts").stdout
            arch(1, "manage", "tessellan", "resolve", "node3", "node2", "127.1.1.2")
            self.assertEqual(sh(3, "cat /etc/hosts").stdout, before)
            r = arch(1, "manage", "tessellan", "resolve", "node3", "zq-alias", "not-an-ip")
            self.assertEqual(r.returncode, 2)
            self.assertEqual(sh(3, "cat /etc/hosts").stdout, before)
            self.assertEqual(os.stat(path).st_ino, inode)
            self.assertIn("resolve: zq-alias -> 127.1.1.8 (added)",
                          sh(3, "cat /var/log/zqpool/arch.log").stdout)
        finally:
            with open(path, "r+") as f:
                f.write(original)
                f.truncate()

    def test_write_file_copies_to_the_same_path_on_the_node(self):
        f = "/tmp/zqpool-write-test"
        sh(1, "printf 'line one\\nline two' > %s && chmod 600 %s" % (f, f))
        try:
            self.assertEqual(arch(1, "write-file", "node2-dp", f).returncode, 0)
            self.assertEqual(sh(2, "cat %s" % f).stdout, "line one\nline two")
            self.assertEqual(sh(2, "stat -c %%a %s" % f).stdout.strip(), "600")
            self.assertNotEqual(on(3, "test", "-e", f, check=False).returncode, 0)
            # Overwrites (truncates) what the node had.
            sh(1, "printf x > %s" % f)
            self.assertEqual(arch(1, "write-file", "node2", f).returncode, 0)
            self.assertEqual(sh(2, "cat %s" % f).stdout, "x")
            self.assertEqual(arch(1, "write-file", "node2", "/tmp/zqpool-missing").returncode, 1)
            self.assertNotEqual(arch(1, "write-file", "node2", "/etc/hosts-nodir/x").returncode, 0)
        finally:
            for k in (1, 2):
                on(k, "rm", "-f", f)

    def test_probe_reports_glusters_status(self):
        ensure_peers()
        r = arch(2, "probe", "node2-dp", "no-such-peer")
        self.assertNotEqual(r.returncode, 0)
        self.assertEqual(arch(2, "probe", "node2-dp", "node3").returncode, 0)


class NodeScripts(unittest.TestCase):
    def run_request(self, k, text):
        """Send a request to zqavahi.py on node k the way the library does."""
        sh(1, "printf %%s '%s' > /tmp/zqavahi_command" % text)
        self.assertEqual(arch(1, "write-file", "node%d-dp" % k, "/tmp/zqavahi_command")
                         .returncode, 0)
        self.assertEqual(sh(k, "cat /tmp/zqavahi_command").stdout, text)
        return arch(1, "manage", "tessellan", "execute", "node%d-dp" % k, "zqavahi.py",
                    "/tmp/zqavahi_command")

    def peers(self, k, d):
        r = sh(k, "cd %s && for f in *; do echo \"== $f\"; cat \"$f\"; done" % d)
        return r.stdout

    def test_peer_file_backup_and_restore(self):
        ensure_peers()
        on(2, "python3", "-c", "import sqlite3; c=sqlite3.connect('/var/lib/zqhost/registry.db');"
           "c.execute(\"INSERT OR REPLACE INTO registry VALUES('Spoolward',"
           "'nGlusterdPeerFilesBackupStatus','1')\"); c.commit()")
        r = self.run_request(2, "backup_peer_files")
        self.assertEqual(r.returncode, 0, r.stderr)
        live = self.peers(2, "/var/lib/glusterd/peers")
        self.assertEqual(live.count("== "), 2)
        self.assertEqual(self.peers(2, "/ws/ddb/glusterd/peers"), live)
        self.assertEqual(registry_get(2, "Spoolward", "nGlusterdPeerFilesBackupStatus"), "0")
        self.assertEqual(registry_get(3, "Spoolward", "nGlusterdPeerFilesBackupStatus"), None)
        self.assertIn("backup_peer_files: copied 2 file(s)",
                      sh(2, "cat /var/log/zqpool/zqavahi.log").stdout)

        # Restore with glusterd stopped, as after a lost peers directory.
        self.addCleanup(on, 2, "service", "glusterd", "start", check=False)
        self.assertEqual(on(2, "service", "glusterd", "stop").returncode, 0)
        self.assertEqual(on(2, "service", "glusterd", "status", check=False).returncode, 3)
        # A daemon that has exited may stay a zombie until the node's init reaps it.
        live_gluster = "ps -eo stat=,comm= | awk '$1 !~ /^Z/ && $2 ~ /gluster/' | wc -l"
        self.assertEqual(sh(2, live_gluster).stdout.strip(), "0")
        sh(2, "rm -f /var/lib/glusterd/peers/*")
        r = self.run_request(2, "restore_peer_files")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.peers(2, "/var/lib/glusterd/peers"), live)
        self.assertEqual(on(2, "service", "glusterd", "start").returncode, 0)
        self.assertEqual(on(2, "service", "glusterd", "status").returncode, 0)
        poll("node2 back in the pool", lambda: peers_connected(2) == 2, 60)

    def test_network_backup_and_bad_requests(self):
        r = self.run_request(3, "backup_network_to_alldata")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sh(3, "cat /ws/ddb/network/hostname").stdout, "node3\n")
        self.assertEqual(sh(3, "cat /ws/ddb/network/hosts").stdout,
                         sh(3, "cat /etc/hosts").stdout)
        self.assertEqual(self.run_request(3, "format_disks").returncode, 2)
        self.assertEqual(arch(1, "manage", "tessellan", "execute", "node3", "zqavahi.py",
                              "/tmp/no-such-command-file").returncode, 1)
        self.assertEqual(arch(1, "manage", "tessellan", "execute", "node3", "../bin/sh",
                              "-c", "true").returncode, 2)
        self.assertNotEqual(arch(1, "manage", "tessellan", "execute", "node3",
                                 "no-such-script.py").returncode, 0)

    def test_fix_gluster_volsize(self):
        r = on(1, "/opt/tessellan/Spoolward/zqavahi.py", "fix_gluster_volsize", check=False)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("fix_gluster_volsize: checked",
                      sh(1, "cat /var/log/zqpool/zqavahi.log").stdout)

    def test_firewall_request(self):
        sh(1, "printf %s 'add_node internal 127.1.1.1,127.1.1.1,,127.1.1.3' > /tmp/zqltfirewall")
        self.assertEqual(arch(1, "write-file", "node2", "/tmp/zqltfirewall").returncode, 0)
        r = arch(1, "manage", "tessellan", "execute", "node2", "zqfirewalld.py",
                 "tessellan_execute")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sh(2, "cat /var/lib/zqpool/firewalld/internal.sources").stdout,
                         "127.1.1.1\n127.1.1.3\n")
        self.assertNotEqual(on(1, "test", "-e", "/var/lib/zqpool/firewalld/internal.sources",
                               check=False).returncode, 0)
        sh(2, "printf %s 'add_node internal 127.1.1.1,node3' > /tmp/zqltfirewall")
        self.assertEqual(arch(2, "manage", "tessellan", "execute", "node2", "zqfirewalld.py",
                              "tessellan_execute").returncode, 2)
        self.assertEqual(sh(2, "cat /var/lib/zqpool/firewalld/internal.sources").stdout,
                         "127.1.1.1\n127.1.1.3\n")


class Lifecycle(unittest.TestCase):
    def test_up_again_changes_nothing_and_restarts_the_daemon(self):
        before = init_pids()
        pool("up", "3")
        self.assertEqual(init_pids(), before)
        root = os.environ.get("ZQPOOL_DIR", "/var/tmp/zqpool")
        with open(os.path.join(root, "poold.pid")) as f:
            daemon = json.load(f)["pid"]
        self.assertIn("_serve", read("/proc/%d/cmdline" % daemon))
        os.kill(daemon, 9)
        poll("daemon gone", lambda: read("/proc/%d/stat" % daemon).split(") ")[-1][:1]
             in ("", "Z"), 10, 0.05)
        self.assertEqual(arch(1, "name2ip", "node2", "node2").returncode, 255)
        self.assertEqual(on(2, "true").returncode, 0)      # nodes live on without it
        pool("up", "3")
        self.assertEqual(arch(1, "name2ip", "node2", "node2").stdout, "127.1.1.2\n")
        self.assertEqual(init_pids(), before)

    def test_power_off_and_boot_keep_glusterd_state(self):
        ensure_peers()
        uuid = sh(3, "grep UUID /var/lib/glusterd/glusterd.info").stdout
        img = os.path.join(os.path.dirname(host_path(3, "")), "..", "disk.img")
        img = os.path.realpath(img)
        self.assertNotEqual(subprocess.run(["losetup", "-j", img], stdout=subprocess.PIPE)
                            .stdout, b"")
        pool("kill", "3")
        self.assertEqual(subprocess.run(["losetup", "-j", img], stdout=subprocess.PIPE)
                         .stdout, b"")
        self.assertEqual(on(3, "true", check=False).returncode, 255)
        self.assertIn("node3 127.1.1.3: off", pool("status", check=False).stdout)
        poll("node1 to see node3 disconnected", lambda: peers_connected(1) == 1, 60)
        pool("start", "3")
        self.assertEqual(sh(3, "grep UUID /var/lib/glusterd/glusterd.info").stdout, uuid)
        self.assertEqual(sh(3, "cat /run/glusterd.pid").stdout.strip(),
                         sh(3, "pgrep -x glusterd").stdout.strip())
        poll("node1 to see node3 again", lambda: peers_connected(1) == 2, 60)


if __name__ == "__main__":
    if subprocess.run([POOL, "status"], stdout=subprocess.DEVNULL).returncode != 0:
        sys.exit("pool_test: a 3-node pool must be up (tools/pool/pool up 3)")
    start_from_base()
    unittest.main(verbosity=2)
