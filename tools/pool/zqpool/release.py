"""GlusterFS releases other than the host's for pool nodes: fetching a release's Debian
packages into a tree of their own (never installing them on the host), and the paths a
node binds from that tree over the host's GlusterFS files.

The packages come from the backports suite of the Debian source this machine is already
configured with: the source line is derived at run time from the machine's apt
configuration, and apt runs with a state of its own under the releases directory, so the
host's package lists and caches are left alone.  Every network step is bounded."""

import glob
import json
import os
import re
import shutil
import subprocess
import sys

HOST = "host"                      # a node on the host's own GlusterFS
DEFAULT_RELEASES_DIR = "/var/tmp/zqglusterfs"
RELEASES_ENV = "ZQPOOL_RELEASES"
UPDATE_TIMEOUT = 300               # seconds for 'apt-get update' of the backports suite
DOWNLOAD_TIMEOUT = 600             # seconds for downloading the packages
RUN_TIMEOUT = 60                   # seconds for the local steps (dpkg-deb, --version)

# What a node needs of a release: the daemons, the CLI, the FUSE client and the
# libraries they load.  (10.3's libglusterd0 is gone in 11.1; nothing there needs it.)
PACKAGES = ["glusterfs-server", "glusterfs-client", "glusterfs-cli", "glusterfs-common",
            "libglusterfs0", "libgfrpc0", "libgfxdr0", "libgfchangelog0", "libgfapi0"]

# Bound over the host's paths inside a node of that release.  glusterd and glusterfs
# are symbolic links to glusterfsd, so binding glusterfsd covers them.  glusterd starts
# bricks and the self-heal daemon by absolute path, so a node runs a release only when
# every one of these is that release's.
BOUND_PROGRAMS = ["usr/sbin/gluster", "usr/sbin/glusterfsd", "usr/sbin/gf_attach",
                  "usr/sbin/gluster-setgfid2path", "sbin/mount.glusterfs",
                  "usr/bin/fusermount-glusterfs"]
BOUND_LIBRARIES = ["libglusterfs.so.0", "libgfrpc.so.0", "libgfxdr.so.0",
                   "libgfchangelog.so.0", "libgfapi.so.0"]
RELEASE_RE = re.compile(r"^[0-9]+\.[0-9]+$")


class ReleaseError(Exception):
    pass


def releases_dir():
    return os.environ.get(RELEASES_ENV) or DEFAULT_RELEASES_DIR


def check_release_name(release):
    if release != HOST and not RELEASE_RE.match(release):
        raise ReleaseError("'%s' is not a GlusterFS release (e.g. 11.1, or 'host' for the "
                           "host's own packages)" % release)


def multiarch():
    r = run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], RUN_TIMEOUT)
    return r.strip()


def bind_pairs(tree):
    """(path in the release's tree, path on a node) for each path a node of the release
    gets from the tree; the libraries by their soname, the directory of translators whole."""
    lib = "usr/lib/" + multiarch()
    pairs = []
    for rel in BOUND_PROGRAMS:
        src = os.path.join(tree, rel)
        if os.path.exists(src):
            pairs.append((os.path.realpath(src), "/" + rel))
    for name in BOUND_LIBRARIES:
        pairs.append((os.path.realpath(os.path.join(tree, lib, name)), "/%s/%s" % (lib, name)))
    pairs.append((os.path.join(tree, lib, "glusterfs"), "/%s/glusterfs" % lib))
    return pairs


# ---------------------------------------------------------------- running steps

def run(argv, timeout, env=None, cwd=None):
    """Output of argv; ReleaseError with its output when it fails or runs out of time."""
    try:
        r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           stdin=subprocess.DEVNULL, timeout=timeout, env=env, cwd=cwd)
    except subprocess.TimeoutExpired:
        raise ReleaseError("%s: no result after %d s" % (" ".join(argv[:3]), timeout))
    except OSError as e:
        raise ReleaseError("%s: %s" % (argv[0], e))
    out = r.stdout.decode(errors="replace")
    if r.returncode != 0:
        raise ReleaseError("%s exited %d:\n%s" % (" ".join(argv), r.returncode, out.strip()))
    return out


# ---------------------------------------------------------------- the source line

def os_codename(path="/etc/os-release"):
    with open(path) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            if key == "VERSION_CODENAME" and value.strip('"'):
                return value.strip('"')
    raise ReleaseError("no VERSION_CODENAME in %s" % path)


def one_line_entries(text):
    """Entries of a one-line-style sources.list: dicts with types, uris, suites,
    components and signed_by."""
    out = []
    for line in text.splitlines():
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        opts = {}
        m = re.match(r"^(\S+)\s+\[([^\]]*)\]\s+(.*)$", line)
        if m:
            kind, rest = m.group(1), m.group(3)
            for opt in m.group(2).split():
                k, _, v = opt.partition("=")
                opts[k.lower()] = v
        else:
            kind, _, rest = line.partition(" ")
        fields = rest.split()
        if len(fields) < 2:
            continue
        out.append({"types": [kind], "uris": [fields[0]], "suites": [fields[1]],
                    "components": fields[2:], "signed_by": opts.get("signed-by")})
    return out


def deb822_entries(text):
    """Entries of a deb822 .sources file (the same dicts as one_line_entries)."""
    out = []
    for stanza in re.split(r"\n\s*\n", text):
        fields, key = {}, None
        for line in stanza.splitlines():
            if line.startswith("#"):
                continue
            if line[:1] in (" ", "\t") and key:
                fields[key] += "\n" + line.strip()
                continue
            key, sep, value = line.partition(":")
            if not sep:
                key = None
                continue
            key = key.strip().lower()
            fields[key] = value.strip()
        if not fields.get("types") or fields.get("enabled", "yes").lower() == "no":
            continue
        signed = fields.get("signed-by")
        if signed and "\n" in signed:
            signed = None          # an inline key: not carried over
        out.append({"types": fields["types"].split(), "uris": fields.get("uris", "").split(),
                    "suites": fields.get("suites", "").split(),
                    "components": fields.get("components", "").split(),
                    "signed_by": signed})
    return out


def configured_entries(etc="/etc/apt"):
    entries = []
    main = os.path.join(etc, "sources.list")
    if os.path.exists(main):
        with open(main) as f:
            entries += one_line_entries(f.read())
    # apt reads only *.list and *.sources there; anything else (e.g. a file disabled by
    # renaming) is not part of the configuration.
    for path in sorted(glob.glob(os.path.join(etc, "sources.list.d", "*"))):
        with open(path) as f:
            text = f.read()
        if path.endswith(".list"):
            entries += one_line_entries(text)
        elif path.endswith(".sources"):
            entries += deb822_entries(text)
    return entries


def backports_line(codename, entries):
    """The sources.list line of CODENAME-backports on the archive that serves the
    release's own suite (CODENAME, component main)."""
    for e in entries:
        if "deb" in e["types"] and codename in e["suites"] and "main" in e["components"] \
                and e["uris"]:
            opts = " [signed-by=%s]" % e["signed_by"] if e["signed_by"] else ""
            return "deb%s %s %s-backports main\n" % (opts, e["uris"][0], codename)
    raise ReleaseError("no Debian source with suite %s and component main in the apt "
                       "configuration; cannot derive %s-backports" % (codename, codename))


# ---------------------------------------------------------------- fetching

class AptState:
    """apt with lists, caches and sources of its own under DIR (the host's are left
    alone); the host's apt.conf.d (proxies, timeouts) and keyrings still apply."""

    def __init__(self, d, sources_line):
        self.dir = d
        for sub in ("state/lists/partial", "cache/archives/partial", "etc/sources.list.d",
                    "etc/preferences.d"):
            os.makedirs(os.path.join(d, sub), exist_ok=True)
        with open(os.path.join(d, "etc/sources.list"), "w") as f:
            f.write(sources_line)
        open(os.path.join(d, "state/status"), "a").close()

    def options(self):
        d = self.dir
        return ["-o", "Dir::State=" + os.path.join(d, "state"),
                "-o", "Dir::State::status=" + os.path.join(d, "state/status"),
                "-o", "Dir::Cache=" + os.path.join(d, "cache"),
                "-o", "Dir::Etc::SourceList=" + os.path.join(d, "etc/sources.list"),
                "-o", "Dir::Etc::SourceParts=" + os.path.join(d, "etc/sources.list.d"),
                "-o", "Dir::Etc::Preferences=" + os.path.join(d, "etc/preferences"),
                "-o", "Dir::Etc::PreferencesParts=" + os.path.join(d, "etc/preferences.d"),
                "-o", "APT::Sandbox::User=root",
                "-o", "Acquire::http::Timeout=30", "-o", "Acquire::Retries=2"]

    def env(self):
        return dict(os.environ, LANG="C", LC_ALL="C", DEBIAN_FRONTEND="noninteractive")

    def update(self):
        run(["apt-get", "-q"] + self.options() + ["update"], UPDATE_TIMEOUT, env=self.env())

    def versions(self, package):
        out = run(["apt-cache"] + self.options() + ["madison", package], RUN_TIMEOUT,
                  env=self.env())
        return [line.split("|")[1].strip() for line in out.splitlines() if line.count("|") >= 2]

    def download(self, pins, into):
        run(["apt-get", "-q"] + self.options() + ["download"] + pins, DOWNLOAD_TIMEOUT,
            env=self.env(), cwd=into)


def pick_version(release, versions, package):
    mine = [v for v in versions if v.startswith(release + "-")]
    if not mine:
        raise ReleaseError("%s %s is not in the backports suite (it has: %s)"
                           % (package, release, ", ".join(versions) or "nothing"))
    return mine[0]      # madison lists the highest first


def deb_field(deb, field):
    return run(["dpkg-deb", "-f", deb, field], RUN_TIMEOUT).strip()


def tree_version(tree):
    """The release the tree's glusterfsd reports (first line 'glusterfs X.Y')."""
    lib = os.path.join(tree, "usr/lib", multiarch())
    out = run([os.path.join(tree, "usr/sbin/glusterfsd"), "--version"], RUN_TIMEOUT,
              env={"LD_LIBRARY_PATH": lib, "PATH": "/usr/bin:/bin"})
    first = out.splitlines()[0] if out else ""
    m = re.match(r"^glusterfs (\S+)", first)
    if not m:
        raise ReleaseError("unexpected --version output of %s: %r" % (tree, first))
    return m.group(1)


def release_dir(release):
    return os.path.join(releases_dir(), release)


def tree_of(release):
    """The unpacked tree of a fetched release, or None when it is not there (or not
    complete: release.json is written last)."""
    info = os.path.join(release_dir(release), "release.json")
    try:
        with open(info) as f:
            rec = json.load(f)
    except (OSError, ValueError):
        return None
    tree = os.path.join(release_dir(release), "tree")
    return tree if rec.get("release") == release and os.path.isdir(tree) else None


def fetch(release, log=lambda msg: print(msg, file=sys.stderr, flush=True)):
    """Fetch and unpack RELEASE (idempotent); returns its tree.  ReleaseError on failure,
    leaving no half-made tree behind."""
    check_release_name(release)
    if release == HOST:
        raise ReleaseError("the host's release needs no fetch")
    have = tree_of(release)
    if have:
        return have
    line = backports_line(os_codename(), configured_entries())
    apt = AptState(os.path.join(releases_dir(), "apt"), line)
    log("fetch: updating the package lists of %s" % line.split()[-2])
    apt.update()
    pins = ["%s=%s" % (p, pick_version(release, apt.versions(p), p)) for p in PACKAGES]
    work = "%s.partial.%d" % (release_dir(release), os.getpid())
    shutil.rmtree(work, ignore_errors=True)
    debs, tree = os.path.join(work, "debs"), os.path.join(work, "tree")
    os.makedirs(debs)
    os.makedirs(tree)
    try:
        log("fetch: downloading %s" % " ".join(pins))
        apt.download(pins, debs)
        got = sorted(glob.glob(os.path.join(debs, "*.deb")))
        names = {deb_field(d, "Package"): deb_field(d, "Version") for d in got}
        for p in PACKAGES:
            if p not in names:
                raise ReleaseError("%s was not downloaded" % p)
            if not names[p].startswith(release + "-"):
                raise ReleaseError("%s has version %s, not %s" % (p, names[p], release))
        for d in got:
            run(["dpkg-deb", "-x", d, tree], RUN_TIMEOUT)
        reported = tree_version(tree)
        if reported != release:
            raise ReleaseError("the unpacked glusterfsd reports %s, not %s" % (reported, release))
        with open(os.path.join(work, "release.json"), "w") as f:
            json.dump({"release": release, "packages": names, "source": line.strip()}, f,
                      indent=1, sort_keys=True)
        shutil.rmtree(release_dir(release), ignore_errors=True)
        os.rename(work, release_dir(release))
    except BaseException:
        shutil.rmtree(work, ignore_errors=True)
        raise
    log("fetch: GlusterFS %s unpacked in %s" % (release, tree_of(release)))
    return tree_of(release)
