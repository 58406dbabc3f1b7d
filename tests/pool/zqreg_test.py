#!/usr/bin/python3
"""Tests of how the pool finds the project's zqreg tool and writes a node's registry with
it (tools/pool/zqpool/registry.py).  No pool is needed.  The registry writes use the real
zqreg named by ZQPOOL_ZQREG (ctest sets it) or found beside the source tree; the launcher
checks need root, as the pool does."""

import contextlib
import io
import os
import shutil
import sqlite3
import stat
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.realpath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
POOL = os.path.join(REPO, "tools", "pool", "pool")
sys.path.insert(0, os.path.join(REPO, "tools", "pool"))
sys.dont_write_bytecode = True
from zqpool import registry  # noqa: E402

FAKE = "#!/bin/sh\n[ \"$1\" = --help ] && { echo 'usage: zqreg [--db PATH] get SECTION NAME'; exit 0; }\n%s\n"


def real_zqreg():
    try:
        return registry.find_zqreg(environ={"PATH": "", registry.ENV_VAR:
                                            os.environ.get(registry.ENV_VAR, "")})
    except LookupError:
        return None


class Lookup(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zqreg-test-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.empty = os.path.join(self.dir, "empty")
        os.mkdir(self.empty)
        self.missing_build = os.path.join(self.dir, "build", "zqreg")

    def script(self, rel, body="exit 0", mode=0o755):
        path = os.path.join(self.dir, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(FAKE % body if body is not None else "#!/bin/sh\necho hello\n")
        os.chmod(path, mode)
        return path

    def find(self, option=None, env=None, path=None, build=None):
        environ = {"PATH": path or self.empty}
        if env is not None:
            environ[registry.ENV_VAR] = env
        return registry.find_zqreg(option, environ, build or self.missing_build)

    def test_order_option_then_environment_then_path_then_build_tree(self):
        opt, envz = self.script("opt/zqreg"), self.script("env/zqreg")
        onpath, build = self.script("bin/zqreg"), self.script("build/zqreg")
        bindir = os.path.dirname(onpath)
        self.assertEqual(self.find(opt, envz, bindir, build), opt)
        self.assertEqual(self.find(None, envz, bindir, build), envz)
        self.assertEqual(self.find(None, "", bindir, build), onpath)   # empty means unset
        self.assertEqual(self.find(None, None, bindir, build), onpath)
        self.assertEqual(self.find(None, None, None, build), build)

    def test_relative_option_becomes_absolute(self):
        self.script("opt/zqreg")
        cwd = os.getcwd()
        os.chdir(self.dir)
        try:
            self.assertEqual(self.find("opt/zqreg"), os.path.join(self.dir, "opt/zqreg"))
        finally:
            os.chdir(cwd)

    def test_nothing_found_says_every_way_to_give_it(self):
        with self.assertRaises(LookupError) as cm:
            self.find()
        msg = str(cm.exception)
        for word in ("--zqreg", registry.ENV_VAR, "PATH", self.missing_build):
            self.assertIn(word, msg)

    def test_a_bad_given_path_is_an_error_not_a_fallback(self):
        good = self.script("bin/zqreg")
        bindir = os.path.dirname(good)
        broken = os.path.join(self.dir, "broken", "zqreg")
        os.makedirs(os.path.dirname(broken))
        with open(broken, "w") as f:
            f.write("#!/no/such/interpreter\n")
        os.chmod(broken, 0o755)
        cases = [
            (os.path.join(self.dir, "nope"), "no executable file there"),
            (self.script("noexec/zqreg", mode=0o644), "no executable file there"),
            (self.dir, "no executable file there"),                          # a directory
            (self.script("other/zqreg", body=None), "not a working zqreg"),  # not zqreg
            (broken, "cannot run it"),
        ]
        for bad, why in cases:
            with self.subTest(bad=bad):
                for kw, origin in (({"option": bad}, "--zqreg"), ({"env": bad}, registry.ENV_VAR)):
                    with self.assertRaises(LookupError) as cm:
                        self.find(path=bindir, build=good, **kw)
                    self.assertIn(origin, str(cm.exception))
                    self.assertIn(why, str(cm.exception))
        # A broken zqreg on PATH is reported too, not skipped for the build tree's.
        with self.assertRaises(LookupError) as cm:
            self.find(path=os.path.dirname(broken), build=good)
        self.assertIn(broken, str(cm.exception))


class RegistrySet(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zqreg-test-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.db = os.path.join(self.dir, "registry.db")

    def rows(self):
        con = sqlite3.connect(self.db)
        try:
            return con.execute("SELECT section, name, value FROM registry ORDER BY 1, 2").fetchall()
        finally:
            con.close()

    def test_writes_through_the_real_zqreg(self):
        zqreg = real_zqreg()
        if not zqreg:
            self.skipTest("no zqreg: set %s or build build/zqreg" % registry.ENV_VAR)
        old = os.umask(0)
        try:
            registry.registry_set(zqreg, self.db, "Host", "sNodeNameMap", "node1=node1-dp")
        finally:
            os.umask(old)
        self.assertEqual(stat.S_IMODE(os.stat(self.db).st_mode), 0o600)
        self.assertEqual(self.rows(), [("Host", "sNodeNameMap", "node1=node1-dp")])
        os.chmod(self.db, 0o644)
        registry.registry_set(zqreg, self.db, "Host", "sNodeNameMap",
                              "node1=node1-dp,node2=node2-dp")
        registry.registry_set(zqreg, self.db, "Spoolward", "nGlusterCommandTimeout", "30")
        self.assertEqual(self.rows(), [("Host", "sNodeNameMap", "node1=node1-dp,node2=node2-dp"),
                                       ("Spoolward", "nGlusterCommandTimeout", "30")])
        self.assertEqual(stat.S_IMODE(os.stat(self.db).st_mode), 0o600)

    def test_a_failing_zqreg_ends_the_pool_with_its_message(self):
        fake = os.path.join(self.dir, "zqreg")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\necho \"zqreg: cannot write $2/$3 to $ZQHOST_REGISTRY_PATH\" >&2\n"
                    "exit 1\n")
        os.chmod(fake, 0o755)
        err = io.StringIO()
        with contextlib.redirect_stderr(err), self.assertRaises(SystemExit) as cm:
            registry.registry_set(fake, self.db, "Host", "sNodeNameMap", "v")
        self.assertEqual(cm.exception.code, 1)
        self.assertIn("zqreg: cannot write Host/sNodeNameMap to %s" % self.db, err.getvalue())
        self.assertTrue(err.getvalue().startswith("pool: "), err.getvalue())


@unittest.skipUnless(os.geteuid() == 0, "the pool runs as root")
class Launcher(unittest.TestCase):
    """pool up stops before it changes anything when zqreg cannot be used."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zqreg-test-", dir="/var/tmp")
        self.addCleanup(shutil.rmtree, self.dir)
        self.root = os.path.join(self.dir, "pool")
        # Runs before the removal: a faulty pool that went on to boot a node must not
        # leave it running.
        self.addCleanup(self.down_if_made)

    def down_if_made(self):
        if os.path.exists(self.root):
            subprocess.run([POOL, "--dir", self.root, "down"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)

    def up(self, *opts, env=None):
        return subprocess.run([POOL, "--dir", self.root] + list(opts) + ["up", "1", "--fresh"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True, env=dict(os.environ, **(env or {})))

    def test_bad_option_or_environment(self):
        bad = os.path.join(self.dir, "no-zqreg")
        for opts, env, origin in ((["--zqreg", bad], {}, "--zqreg"),
                                  ([], {registry.ENV_VAR: bad}, registry.ENV_VAR)):
            with self.subTest(origin=origin):
                r = self.up(*opts, env=env)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stderr, "pool: %s %s: no executable file there\n" % (origin, bad))
                self.assertFalse(os.path.exists(self.root))


if __name__ == "__main__":
    unittest.main(verbosity=2)
