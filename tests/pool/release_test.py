#!/usr/bin/python3
"""Tests of the pool's GlusterFS releases (tools/pool/zqpool/release.py and the
--glusterfs values of tools/pool/zqpool/cli.py): the backports source line derived from
an apt configuration in every form apt reads, which packages' versions are taken, and
the node/release values.  No pool and no network are needed."""

import contextlib
import io
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.realpath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tools", "pool"))
sys.dont_write_bytecode = True
from zqpool import release  # noqa: E402
from zqpool.cli import release_plan  # noqa: E402

KEY = "/usr/share/keyrings/archive.gpg"


class SourceLine(unittest.TestCase):
    def setUp(self):
        self.etc = tempfile.mkdtemp(prefix="release-test-")
        self.addCleanup(shutil.rmtree, self.etc)
        os.mkdir(os.path.join(self.etc, "sources.list.d"))

    def write(self, rel, text):
        with open(os.path.join(self.etc, rel), "w") as f:
            f.write(text)

    def line(self):
        return release.backports_line("bookworm", release.configured_entries(self.etc))

    def test_forms_of_the_configuration(self):
        deb822 = ("Types: deb\n# a comment\nURIs: http://archive.invalid/debian\n"
                  "Suites: bookworm bookworm-updates\nComponents: main\nSigned-By: %s\n\n"
                  "Types: deb\nURIs: http://security.invalid/debian-security\n"
                  "Suites: bookworm-security\nComponents: main\nSigned-By: %s\n" % (KEY, KEY))
        cases = [
            ("deb822 file", {"sources.list.d/debian.sources": deb822},
             "deb [signed-by=%s] http://archive.invalid/debian bookworm-backports main\n" % KEY),
            ("one-line file with options",
             {"sources.list": "# old\ndeb [arch=amd64 signed-by=%s] http://a.invalid/d bookworm main contrib\n"
              % KEY},
             "deb [signed-by=%s] http://a.invalid/d bookworm-backports main\n" % KEY),
            ("one-line without options, deb-src and security skipped",
             {"sources.list": "deb-src http://s.invalid/d bookworm main\n"
                              "deb http://sec.invalid/d bookworm-security main\n"
                              "deb http://a.invalid/d bookworm main\n"},
             "deb http://a.invalid/d bookworm-backports main\n"),
            ("a disabled stanza and a renamed file are not configuration",
             {"sources.list.d/a.sources": "Enabled: no\nTypes: deb\nURIs: http://off.invalid/d\n"
                                          "Suites: bookworm\nComponents: main\n",
              "sources.list.d/b.list.disabled": "deb http://renamed.invalid/d bookworm main\n",
              "sources.list.d/c.list": "deb http://on.invalid/d bookworm main\n"},
             "deb http://on.invalid/d bookworm-backports main\n"),
            ("a third-party suite without main is not the archive",
             {"sources.list.d/x.sources": "Types: deb\nURIs: http://x.invalid/\nSuites: bookworm\n"
                                          "Components: extra\n",
              "sources.list.d/y.list": "deb http://a.invalid/d bookworm main\n"},
             "deb http://a.invalid/d bookworm-backports main\n"),
        ]
        for name, files, want in cases:
            with self.subTest(name):
                self.setUp()
                for rel, text in files.items():
                    self.write(rel, text)
                self.assertEqual(self.line(), want)

    def test_no_archive_of_the_release_is_a_clear_error(self):
        self.write("sources.list", "deb http://a.invalid/d trixie main\n")
        with self.assertRaisesRegex(release.ReleaseError, "no Debian source with suite bookworm"):
            self.line()


class Versions(unittest.TestCase):
    def test_the_release_asked_for_is_taken(self):
        cases = [
            (["11.1-3~bpo12+1", "10.3-5"], "11.1-3~bpo12+1"),
            (["11.10-1", "11.1-2"], "11.1-2"),      # 11.10 is not 11.1
        ]
        for versions, want in cases:
            self.assertEqual(release.pick_version("11.1", versions, "libgfapi0"), want)
        with self.assertRaisesRegex(release.ReleaseError, "libgfapi0 11.1 is not in the backports suite "
                                                          r"\(it has: 10.3-5\)"):
            release.pick_version("11.1", ["10.3-5"], "libgfapi0")

    def test_release_names(self):
        for good in ("11.1", "10.3", "host"):
            release.check_release_name(good)
        for bad in ("11", "11.1.0", "../x", "", "-1.1", "11.1 "):
            with self.subTest(bad):
                with self.assertRaises(release.ReleaseError):
                    release.check_release_name(bad)


class Plan(unittest.TestCase):
    def test_values_of_glusterfs(self):
        cases = [
            ([], 3, {}),
            (["11.1"], 3, {1: "11.1", 2: "11.1", 3: "11.1"}),
            (["3=11.1"], 3, {3: "11.1"}),
            (["11.1", "2=host"], 3, {1: "11.1", 2: "host", 3: "11.1"}),
            (["1=11.1,2=11.1"], 3, {1: "11.1", 2: "11.1"}),
        ]
        for specs, n, want in cases:
            self.assertEqual(release_plan(specs, n), want, specs)

    def test_bad_values_stop_with_usage_status(self):
        for specs in (["4=11.1"], ["x=11.1"], ["11"], ["3=../x"]):
            with self.subTest(specs):
                err = io.StringIO()
                with contextlib.redirect_stderr(err), self.assertRaises(SystemExit) as e:
                    release_plan(specs, 3)
                self.assertEqual(e.exception.code, 2)
                self.assertTrue(err.getvalue().startswith("pool: "), err.getvalue())


class BindPaths(unittest.TestCase):
    def test_programs_libraries_and_the_translator_directory(self):
        tree = tempfile.mkdtemp(prefix="release-tree-")
        self.addCleanup(shutil.rmtree, tree)
        lib = "usr/lib/" + release.multiarch()
        for rel in ("usr/sbin/gluster", "usr/sbin/glusterfsd", lib + "/libgfapi.so.0.0.0"):
            os.makedirs(os.path.dirname(os.path.join(tree, rel)), exist_ok=True)
            open(os.path.join(tree, rel), "w").close()
        os.symlink("glusterfsd", os.path.join(tree, "usr/sbin/glusterd"))
        os.symlink("libgfapi.so.0.0.0", os.path.join(tree, lib, "libgfapi.so.0"))
        pairs = dict((dst, src) for src, dst in release.bind_pairs(tree))
        self.assertEqual(pairs["/usr/sbin/gluster"], os.path.join(tree, "usr/sbin/gluster"))
        self.assertNotIn("/usr/sbin/glusterd", pairs)          # a link to glusterfsd
        self.assertNotIn("/usr/sbin/gf_attach", pairs)         # not in this tree
        self.assertEqual(pairs["/%s/libgfapi.so.0" % lib], os.path.join(tree, lib, "libgfapi.so.0.0.0"))
        self.assertEqual(pairs["/%s/glusterfs" % lib], os.path.join(tree, lib, "glusterfs"))


if __name__ == "__main__":
    unittest.main()
