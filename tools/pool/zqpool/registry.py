"""Writing a node's registry.  The registry's schema belongs to the project's host
library; the pool writes through the project's own zqreg tool (run on the host, with
ZQHOST_REGISTRY_PATH naming the node's database) instead of declaring the schema again."""

import os
import shutil
import subprocess

from .common import SOURCE_DIR, die

ENV_VAR = "ZQPOOL_ZQREG"
BUILD_ZQREG = os.path.join(SOURCE_DIR, "build", "zqreg")


def _executable(path):
    return os.path.isfile(path) and os.access(path, os.X_OK)


def _checked(path, origin):
    """path, absolute, when it is a zqreg that runs ('zqreg --help'); else LookupError."""
    path = os.path.abspath(path)
    if not _executable(path):
        raise LookupError("%s %s: no executable file there" % (origin, path))
    try:
        r = subprocess.run([path, "--help"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=30)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise LookupError("%s %s: cannot run it: %s" % (origin, path, e)) from None
    if r.returncode != 0 or not r.stdout.startswith(b"usage: zqreg"):
        raise LookupError("%s %s: not a working zqreg ('%s --help' exited %d: %s)"
                          % (origin, path, path, r.returncode,
                             r.stdout.decode(errors="replace").strip()[:300]))
    return path


def find_zqreg(option=None, environ=None, build_zqreg=BUILD_ZQREG):
    """Absolute path of the zqreg tool: --zqreg PATH, else $ZQPOOL_ZQREG, else zqreg on
    PATH, else build/zqreg beside the source tree.  The first of these that is given or
    present must be a working zqreg: a broken one is never passed over for the next.
    Raises LookupError with a message that says what is wrong."""
    environ = os.environ if environ is None else environ
    if option is not None:
        return _checked(option, "--zqreg")
    if environ.get(ENV_VAR):
        return _checked(environ[ENV_VAR], ENV_VAR)
    on_path = shutil.which("zqreg", path=environ.get("PATH", os.defpath))
    if on_path:
        return _checked(on_path, "zqreg on PATH:")
    if os.path.lexists(build_zqreg):
        return _checked(build_zqreg, "zqreg in the build tree:")
    raise LookupError("cannot find the zqreg tool (needed to write the nodes' registry): "
                      "give --zqreg PATH or set %s, put zqreg on PATH, or build it into %s "
                      "(cmake --build build --target zqreg)" % (ENV_VAR, build_zqreg))


def registry_set(zqreg, db_path, section, name, value):
    """Set SECTION/NAME to VALUE in the registry at db_path (created, mode 0600, when
    missing); ends the pool with zqreg's message when it cannot."""
    env = dict(os.environ, ZQHOST_REGISTRY_PATH=db_path)
    try:
        r = subprocess.run([zqreg, "set", section, name, value], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    except OSError as e:
        die("cannot run %s to write %s: %s" % (zqreg, db_path, e.strerror))
    if r.returncode != 0:
        die("%s set %s %s failed (exit %d) on %s: %s"
            % (zqreg, section, name, r.returncode, db_path,
               r.stdout.decode(errors="replace").strip()))
    os.chmod(db_path, 0o600)
