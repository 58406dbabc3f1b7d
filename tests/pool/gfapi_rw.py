#!/usr/bin/python3
"""Write and read files on a GlusterFS volume through the real libgfapi.

  gfapi_rw.py SERVER VOLUME OP...   with each OP one of
      put PATH SRC    write the local file SRC ("-": standard input) to PATH on the volume
      get PATH DST    write the content of PATH on the volume to DST ("-": standard output)

All operations share one connection.  Only the library's own entry points are used
(loaded with the dynamic loader, declared here).  A client that wrote must end with
glfs_fini: a disperse volume commits the file size and version after the write returns,
and a client that just exits leaves the file marked dirty with size 0.  glfs_fini is slow
on this GlusterFS version, so a client that only read ends without it.  Exit status 0 on
success, 1 with a message naming the failing call and errno otherwise, 2 for bad usage.
"""

import ctypes
import os
import sys

O_RDONLY, O_WRONLY, O_CREAT, O_TRUNC = os.O_RDONLY, os.O_WRONLY, os.O_CREAT, os.O_TRUNC


def load():
    lib = ctypes.CDLL("libgfapi.so.0", use_errno=True)
    vp, cp, ci, sz = ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_size_t
    sig = {
        "glfs_new": (vp, [cp]),
        "glfs_set_volfile_server": (ci, [vp, cp, cp, ci]),
        "glfs_set_logging": (ci, [vp, cp, ci]),
        "glfs_init": (ci, [vp]),
        "glfs_fini": (ci, [vp]),
        "glfs_creat": (vp, [vp, cp, ci, ctypes.c_uint]),
        "glfs_open": (vp, [vp, cp, ci]),
        "glfs_write": (ctypes.c_ssize_t, [vp, vp, sz, ci]),
        "glfs_read": (ctypes.c_ssize_t, [vp, vp, sz, ci]),
        "glfs_close": (ci, [vp]),
    }
    for name, (res, args) in sig.items():
        f = getattr(lib, name)
        f.restype, f.argtypes = res, args
    return lib


def fail(call):
    err = ctypes.get_errno()
    sys.stderr.write("gfapi_rw: %s failed: errno %d (%s)\n" % (call, err, os.strerror(err)))
    return 1


def put(lib, fs, path, src):
    data = sys.stdin.buffer.read() if src == "-" else open(src, "rb").read()
    fd = lib.glfs_creat(fs, path.encode(), O_WRONLY | O_CREAT | O_TRUNC, 0o644)
    if not fd:
        return fail("glfs_creat " + path)
    buf = ctypes.create_string_buffer(data, len(data))
    done, rc = 0, 0
    while done < len(data):
        n = lib.glfs_write(fd, ctypes.byref(buf, done), len(data) - done, 0)
        if n <= 0:
            rc = fail("glfs_write " + path)
            break
        done += n
    if lib.glfs_close(fd) != 0 and rc == 0:
        rc = fail("glfs_close " + path)
    return rc


def get(lib, fs, path, dst):
    fd = lib.glfs_open(fs, path.encode(), O_RDONLY)
    if not fd:
        return fail("glfs_open " + path)
    buf = ctypes.create_string_buffer(1 << 16)
    out, rc = [], 0
    while True:
        n = lib.glfs_read(fd, buf, len(buf), 0)
        if n < 0:
            rc = fail("glfs_read " + path)
            break
        if n == 0:
            break
        out.append(buf.raw[:n])
    lib.glfs_close(fd)
    if rc == 0:
        if dst == "-":
            sys.stdout.buffer.write(b"".join(out))
            sys.stdout.flush()
        else:
            with open(dst, "wb") as f:
                f.write(b"".join(out))
    return rc


def main(argv):
    if len(argv) < 5 or (len(argv) - 2) % 3 != 0:
        sys.stderr.write(__doc__)
        return 2
    server, volume = argv[0], argv[1]
    ops = [argv[i:i + 3] for i in range(2, len(argv), 3)]
    if any(op[0] not in ("put", "get") for op in ops):
        sys.stderr.write(__doc__)
        return 2
    lib = load()
    fs = lib.glfs_new(volume.encode())
    if not fs:
        return fail("glfs_new")
    if lib.glfs_set_volfile_server(fs, b"tcp", server.encode(), 24007) != 0:
        return fail("glfs_set_volfile_server")
    lib.glfs_set_logging(fs, b"/var/log/glusterfs/gfapi_rw.log", 7)
    if lib.glfs_init(fs) != 0:
        return fail("glfs_init")
    rc = 0
    for op, path, local in ops:
        rc = (put if op == "put" else get)(lib, fs, path, local)
        if rc:
            break
    if any(op[0] == "put" for op in ops):
        lib.glfs_fini(fs)
        return rc
    os._exit(rc)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
