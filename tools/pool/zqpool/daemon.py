"""The pool daemon ('pool _serve ROOT'): boots nodes and runs commands on them for the
node tool, over the Unix socket ROOT/ctl/ctl.sock (seen as /run/zqpool/ctl.sock inside
every node).  Also the client side: one request and starting the daemon when needed."""

import json
import os
import signal
import socket
import socketserver
import subprocess
import threading
import time

from .common import CLEAN_PATH, PYTHON, SELF, Pool, die, exit_status, libc, nsenter_argv, \
    proc_starttime, write_atomic

PR_SET_CHILD_SUBREAPER = 36


class CtlHandler(socketserver.BaseRequestHandler):
    """One request per connection: a JSON message plus (for exec) the caller's three
    standard descriptors.  The answer is a JSON line with the exit status."""

    def handle(self):
        fds = []
        try:
            msg, fds, _, _ = socket.recv_fds(self.request, 1 << 16, 3)
            req = json.loads(msg.decode())
            ans = self.server.dispatch(req, fds)
        except Exception as e:  # report, never kill the daemon
            ans = {"rc": 255, "error": "%s: %s" % (type(e).__name__, e)}
        finally:
            for fd in fds:
                os.close(fd)
        try:
            self.request.sendall((json.dumps(ans) + "\n").encode())
        except OSError:
            pass


class CtlServer(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True

    def __init__(self, pool, reaper):
        self.pool = pool
        self.reaper = reaper
        self.lock = threading.Lock()
        self.launchers = {}
        if os.path.exists(pool.sock):
            os.unlink(pool.sock)
        super().__init__(pool.sock, CtlHandler)
        os.chmod(pool.sock, 0o600)

    def dispatch(self, req, fds):
        op = req.get("op")
        if op == "ping":
            return {"rc": 0, "pid": os.getpid()}
        if op == "boot":
            return self.boot(int(req["node"]))
        if op == "exec":
            k = self.pool.resolve_node(str(req.get("node", "")))
            if k is None:
                return {"rc": 255, "error": "unknown node %s" % req.get("node")}
            if len(fds) != 3:
                return {"rc": 255, "error": "exec needs stdin, stdout and stderr"}
            rec = self.pool.ready(k)
            if not rec:
                return {"rc": 255, "error": "node%d is not running" % k}
            env = {"PATH": CLEAN_PATH, "LANG": "C.UTF-8", "HOME": "/root"}
            return {"rc": self.reaper.run(nsenter_argv(rec, req["argv"]), fds, env)}
        return {"rc": 255, "error": "unknown request"}

    def launching(self, k):
        """True between the start of node k's last boot and the moment its init records
        itself (init.json, removed when the boot began), while the launcher lives."""
        rec = self.launchers.get(k)
        return bool(rec) and not self.pool.init_rec(k) and proc_starttime(rec["pid"]) == rec["start"]

    def boot(self, k):
        with self.lock:
            # A second boot while one is under way would start a second init for the
            # node (the first has not written init.json yet).
            if self.pool.running(k) or self.launching(k):
                return {"rc": 0, "already": True}
            nd = self.pool.node_dir(k)
            for name in ("ready.json", "init.json"):
                try:
                    os.unlink(os.path.join(nd, name))
                except FileNotFoundError:
                    pass
            console = open(os.path.join(nd, "console.log"), "ab")
            p = subprocess.Popen(
                ["unshare", "--pid", "--fork", "--mount", "--uts", "--propagation", "private",
                 PYTHON, SELF, "_init", self.pool.root, str(k)],
                stdin=subprocess.DEVNULL, stdout=console, stderr=console,
                start_new_session=True, close_fds=True)
            console.close()
            self.launchers[k] = {"pid": p.pid, "start": proc_starttime(p.pid)}
            return {"rc": 0, "launcher": p.pid}


class Reaper:
    """The daemon is a child subreaper (node launchers and their orphans come to it), so
    exactly one thread calls waitpid(-1); commands run for clients collect their exit
    status from it instead of waiting themselves."""

    def __init__(self):
        self.cond = threading.Condition()
        self.done = {}

    def loop(self):
        while True:
            try:
                pid, status = os.waitpid(-1, 0)
            except ChildProcessError:
                with self.cond:
                    self.cond.wait(0.5)
                continue
            with self.cond:
                self.done[pid] = status
                if len(self.done) > 1000:      # launchers nobody asks about
                    self.done.clear()
                self.cond.notify_all()

    def run(self, argv, fds, env):
        with self.cond:
            p = subprocess.Popen(argv, stdin=fds[0], stdout=fds[1], stderr=fds[2], env=env,
                                 close_fds=True)
            self.cond.notify_all()
            while p.pid not in self.done:
                self.cond.wait()
            status = self.done.pop(p.pid)
        p.returncode = 0   # already reaped; keep subprocess from waiting for it again
        return exit_status(os.waitstatus_to_exitcode(status))


def serve(root):
    pool = Pool(root)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    os.makedirs(pool.ctl_dir, mode=0o700, exist_ok=True)
    reaper = Reaper()
    server = CtlServer(pool, reaper)
    threading.Thread(target=reaper.loop, daemon=True).start()
    rec = {"pid": os.getpid(), "start": proc_starttime(os.getpid())}
    write_atomic(pool.daemon_pid, json.dumps(rec))
    signal.signal(signal.SIGTERM, lambda s, f: os._exit(0))
    server.serve_forever()


# ---------------------------------------------------------------- client side

def ctl_request(pool, req, fds=(), timeout=None):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.connect(pool.sock)
    socket.send_fds(s, [json.dumps(req).encode()], list(fds))
    data = b""
    while not data.endswith(b"\n"):
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    s.close()
    return json.loads(data.decode())


def daemon_answers(pool):
    if pool.daemon():
        try:
            if ctl_request(pool, {"op": "ping"}, timeout=5).get("rc") == 0:
                return True
        except OSError:
            pass
    return False


def ensure_daemon(pool):
    if daemon_answers(pool):
        return
    os.makedirs(pool.ctl_dir, mode=0o700, exist_ok=True)
    logf = open(os.path.join(pool.root, "poold.log"), "ab")
    subprocess.Popen([PYTHON, SELF, "_serve", pool.root], stdin=subprocess.DEVNULL,
                     stdout=logf, stderr=logf, start_new_session=True, close_fds=True)
    logf.close()
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if daemon_answers(pool):
            return
        time.sleep(0.05)
    die("the pool daemon did not start; see %s/poold.log" % pool.root)
