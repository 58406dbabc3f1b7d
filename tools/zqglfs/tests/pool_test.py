#!/usr/bin/env python3
"""Each zqglfs command once on node 1 of the local pool (the pool shared with
the other integration tests: it first brings the pool to its base with node 1
alone, so the checks start from a node outside any pool), with the JSON of status, volume info and heal info --count compared
with what gluster itself reports, every JSON document checked against the
schema, and status with one peer's glusterd stopped. Usage: pool_test.py
PATH_TO_ZQGLFS"""
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

ZQGLFS = sys.argv[1]
HERE = os.path.dirname(os.path.realpath(__file__))
SCHEMA_CHECK = os.path.join(HERE, "check_status_schema.py")
VOLUME = "zqtv"
BRICKS = [f"node{k}:/ws/disk1/{VOLUME}" for k in (1, 2, 3)]
MORE = [f"node{k}:/ws/disk1/{VOLUME}b" for k in (1, 2, 3)]
passed = 0
failed = 0


def run(*args, timeout=300, stdin=None):
    done = subprocess.run(list(args), capture_output=True, text=True, timeout=timeout, input=stdin)
    return done.returncode, done.stdout, done.stderr


def zq(*args, timeout=300):
    return run(ZQGLFS, *args, timeout=timeout)


def schema_checked(out):
    """The document, after the schema checker found it matches."""
    rc, _, err = run("python3", SCHEMA_CHECK, stdin=out, timeout=60)
    if rc != 0:
        raise AssertionError(f"not of the schema: {err}{out}")
    return json.loads(out)


def zq_json(*args):
    rc, out, err = zq("--json", *args)
    if rc != 0:
        raise AssertionError(f"zqglfs {' '.join(args)}: exit {rc}: {err}")
    return schema_checked(out)


def zq_failure(*args, rc_wanted=1):
    """The JSON document of a command that must fail with `rc_wanted`."""
    rc, out, err = zq("--json", *args)
    expect(rc, rc_wanted, f"zqglfs {' '.join(args)}: {err}")
    expect(err.count("\n"), 1, f"one error line: {err}")
    return schema_checked(out)


def pool(*args, timeout=600):
    pool_tool = os.path.join(HERE, "..", "..", "pool", "pool")
    rc, out, err = run(pool_tool, "--dir", os.environ.get("ZQPOOL_DIR", "/var/tmp/zqpool"), *args, timeout=timeout)
    expect(rc, 0, f"pool {' '.join(args)}: {out}{err}")
    return out


def on_node(k, *argv, timeout=300):
    """Runs argv on node k through the pool daemon's control socket, the way
    the node tool reaches other nodes (this test runs inside node 1, where
    `pool on` cannot enter another node). Its exit status and output."""
    message = json.dumps({"op": "exec", "node": f"node{k}", "argv": list(argv)}).encode()
    with open(os.devnull, "rb") as null, tempfile.TemporaryFile() as out, \
            socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as daemon:
        daemon.settimeout(timeout)
        daemon.connect("/run/zqpool/ctl.sock")
        socket.send_fds(daemon, [message], [null.fileno(), out.fileno(), out.fileno()])
        answer = b""
        while not answer.endswith(b"\n"):
            chunk = daemon.recv(4096)
            if not chunk:
                break
            answer += chunk
        out.seek(0)
        said = out.read().decode(errors="replace")
    found = re.search(rb'"rc": *(-?[0-9]+)', answer)
    return (int(found.group(1)) if found else 255), said


def wait_until(what, test, seconds):
    """Polls `test` once a second until it is true; fails after `seconds`."""
    deadline = time.monotonic() + seconds
    while not test():
        if time.monotonic() > deadline:
            raise AssertionError(f"not within {seconds} s: {what}")
        time.sleep(1)


def gluster(*args):
    rc, out, err = run("gluster", "--mode=script", *args)
    if rc != 0:
        raise AssertionError(f"gluster {' '.join(args)}: exit {rc}: {out}{err}")
    return out


def check(name, fn):
    global passed, failed
    try:
        fn()
        passed += 1
        print(f"ok: {name}", flush=True)
    except Exception as e:  # a failed check is reported and the rest go on
        failed += 1
        print(f"FAIL: {name}: {e}", flush=True)


def expect(value, wanted, what=""):
    if value != wanted:
        raise AssertionError(f"{what}: {value!r} != {wanted!r}")


def gluster_peers():
    return sorted(re.findall(r"^Hostname: (\S+)$", gluster("peer", "status"), re.M))


def gluster_peer_states():
    """Each peer's state line as gluster peer status prints it."""
    return dict(re.findall(r"^Hostname: (\S+)\nUuid: \S+\nState: (.*)$", gluster("peer", "status"), re.M))


def gluster_info(volume):
    text = gluster("volume", "info", volume)
    field = lambda key: re.search(rf"^{key}: (.*)$", text, re.M).group(1).strip()
    bricks = re.findall(r"^Brick\d+: (\S+?):(\S+)$", text, re.M)
    return {"type": field("Type"), "status": field("Status"), "id": field("Volume ID"),
            "brick_count": field("Number of Bricks"), "bricks": bricks}


def gluster_ports(volume):
    """Port and online flag of each brick, from gluster volume status."""
    ports = {}
    for host, path, port, online in re.findall(r"^Brick (\S+?):(\S+)\s+(\S+)\s+\S+\s+([YN])", gluster(
            "volume", "status", volume), re.M):
        ports[(host, path)] = (int(port) if port.isdigit() else None, online == "Y")
    return ports


def gluster_heal_count(volume):
    counts = re.findall(r"^Number of entries: (\d+)$", gluster("volume", "heal", volume, "info"), re.M)
    return sum(int(c) for c in counts)


def same_volume(record, volume):
    want = gluster_info(volume)
    for key in ("type", "status", "id", "brick_count"):
        expect(record[key], want[key], key)
    expect([(b["host"], b["path"]) for b in record["bricks"]], want["bricks"], "bricks")
    # Every brick's state and port as gluster volume status reports them,
    # the other nodes' bricks as this node's; a brick gluster does not list
    # is unknown (null), not offline.
    ports = gluster_ports(volume)
    for brick in record["bricks"]:
        expect((brick["port"], brick["online"]), ports.get((brick["host"], brick["path"]), (None, None)),
               f"brick {brick['host']}:{brick['path']}")
    expect([(b["host"], b["path"]) for b in record["bricks"] if b["local"]],
           [(h, p) for h, p in want["bricks"] if h == "node1"], "bricks on node1")


def t_version():
    rc, out, _ = zq("--version")
    expect(rc, 0)
    if not re.fullmatch(r"zqglfs \d+\.\d+\.\d+\n", out):
        raise AssertionError(out)


def t_probe():
    rc, out, err = zq("peer", "probe", "node2")
    expect(rc, 0, err)
    # The probe returns before the peer has joined: its state, once gluster
    # says it is in the pool, is what zqglfs shows.
    wait_until("node2 in the pool", lambda: gluster_peer_states().get("node2") == "Peer in Cluster (Connected)", 60)
    peers = zq_json("peer", "list")["peers"]
    expect([p["host"] for p in peers], gluster_peers(), "peers")
    expect([p["state"] for p in peers], ["connected"], "peer states")
    expect(gluster_peers(), ["node2"], "gluster peers")
    rc, _, err = zq("peer", "detach", "node2")
    expect(rc, 0, err)
    expect(gluster_peers(), [], "peers after detach")
    rc, _, err = zq("peer", "probe", "node2")
    expect(rc, 0, err)
    expect(gluster_peers(), ["node2"], "peers after the second probe")


def t_dry_create():
    plan = zq_json("--dry-run", "volume", "create", VOLUME, "--type", "disperse", "--disperse", "3",
                   "--redundancy", "1", "--bricks", *BRICKS)["dry_run"]["commands"]
    creates = [i for i, c in enumerate(plan) if c.startswith(f"gluster volume create {VOLUME} ")]
    starts = [i for i, c in enumerate(plan) if c.startswith(f"gluster volume start {VOLUME}")]
    if len(creates) != 1 or len(starts) != 1 or creates[0] > starts[0]:
        raise AssertionError(f"no create then start in {plan}")
    if not any(c.startswith("gluster peer probe ") or " probe " in c for c in plan):
        raise AssertionError(f"node3 is not probed in {plan}")
    expect(VOLUME in gluster("volume", "list").split(), False, "volume made by a dry run")
    expect(gluster_peers(), ["node2"], "peers after a dry run")


def t_create():
    rc, _, err = zq("--progress", "volume", "create", VOLUME, "--type", "disperse", "--disperse", "3",
                    "--redundancy", "1", "--bricks", *BRICKS, timeout=400)
    expect(rc, 0, err)
    if not re.search(r"^\[ *\d+\.\d\ds \+ *\d+\.\d\ds\] .*create_volume", err, re.M):
        raise AssertionError(f"no progress lines: {err}")
    expect(gluster_info(VOLUME)["status"], "Started")


def t_list():
    expect(zq_json("volume", "list")["volumes"], sorted(gluster("volume", "list").split()))


def t_info():
    same_volume(zq_json("volume", "info", VOLUME), VOLUME)


def t_map():
    sets = zq_json("volume", "map", VOLUME)["subvolumes"]
    expect([s["bricks"] for s in sets], [BRICKS], "sets")


def t_set():
    rc, _, err = zq("volume", "set", VOLUME, "performance.read-ahead", "off")
    expect(rc, 0, err)
    if not re.search(r"performance\.read-ahead\s+off", gluster("volume", "get", VOLUME, "performance.read-ahead")):
        raise AssertionError("option not set")


def t_optimize():
    rc, _, err = zq("volume", "optimize", VOLUME)
    expect(rc, 0, err)


def t_heal():
    counted = zq_json("heal", "info", VOLUME, "--count")
    expect(counted["count"], gluster_heal_count(VOLUME), "heal count")
    expect(counted["bricks_without_count"], 0, "bricks down")
    # A disperse volume's bricks give no count of their own on GlusterFS 10:
    # the listing's, said to be so.
    expect(counted["count_source"], "heal info", "count source of a disperse volume")
    expect(counted["count_upper_bound"], False, "the listing's count is no upper bound")
    listed = zq_json("heal", "info", VOLUME, "--count", "--listing")
    expect(listed["count"], gluster_heal_count(VOLUME), "heal count with --listing")
    entries = zq_json("heal", "info", VOLUME)["entries"]
    if f"Brick {BRICKS[0]}" not in entries:
        raise AssertionError(f"listing without node1's brick: {entries}")
    expect(zq_json("heal", "info", VOLUME, "--brick", BRICKS[0])["entries"], [], "entries of a healthy brick")


def t_size_threads():
    started = time.monotonic()
    rc, _, err = zq("heal", "size-threads", VOLUME)
    took = time.monotonic() - started
    expect(rc, 0, err)
    # The exit does not wait for the connection's teardown (about 11 s).
    if took >= 2.0:
        raise AssertionError(f"heal size-threads took {took:.1f} s")
    if not re.search(r"disperse\.shd-max-threads\s+1\b", gluster("volume", "get", VOLUME, "disperse.shd-max-threads")):
        raise AssertionError("heal threads not set to 1")


def t_status():
    status = zq_json("status")
    expect(status["schema"], 1, "schema")
    expect(status["errors"], [], "errors")
    expect([p["host"] for p in status["peers"]], gluster_peers(), "peers")
    expect({p["host"]: p["gluster_state"] for p in status["peers"]}, gluster_peer_states(), "peer states")
    names = [v["name"] for v in status["volumes"]]
    expect(names, sorted(gluster("volume", "list").split()), "volumes")
    record = status["volumes"][names.index(VOLUME)]
    same_volume(record, VOLUME)
    expect(record["heal_count"], gluster_heal_count(VOLUME), "heal count")
    expect(record["heal_count_source"], "heal info", "heal count source of a disperse volume")
    if status["peer_files"]["state"] not in ("healthy", "differs", "no-copy"):
        raise AssertionError(status["peer_files"])
    if status["firewall"]["kind"] not in ("iptables", "firewalld", "none"):
        raise AssertionError(status["firewall"])


def t_extend():
    rc, _, err = zq("volume", "extend", VOLUME, "--count", "3", "--bricks", *BRICKS, *MORE, timeout=400)
    expect(rc, 0, err)
    expect(gluster_info(VOLUME)["brick_count"], "2 x (2 + 1) = 6", "bricks after extend")
    same_volume(zq_json("volume", "info", VOLUME), VOLUME)


def t_peerfiles():
    rc, _, err = zq("peerfiles", "save")
    expect(rc, 0, err)
    expect(zq_json("peerfiles", "check")["state"], "healthy", "after a save")
    rc, _, err = zq("peerfiles", "restore")
    expect(rc, 0, err)
    expect(zq_json("peerfiles", "check")["state"], "healthy", "after a restore")
    expect(gluster_peers(), ["node2", "node3"], "peers after a restore")


def t_firewall():
    rc, _, err = zq("firewall", "add", "node2", "--bricks", "1")
    expect(rc, 0, err)
    expect(zq_json("firewall", "list")["hosts"], [{"host": "node2", "bricks": 1}], "after add")
    rc, _, err = zq("firewall", "delete", "node2")
    expect(rc, 0, err)
    expect(zq_json("firewall", "list")["hosts"], [], "after delete")


def t_refusals():
    marker = "/tmp/zqglfs-pool-test-marker"
    if os.path.exists(marker):
        os.remove(marker)
    refused = zq_failure("volume", "info", f"x; touch {marker}")
    expect(os.path.exists(marker), False, "marker made by a hostile name")
    # gluster's own words: "Volume x; touch ... does not exist".
    expect(refused["error"]["kind"], "refused", "hostile volume name")
    if "does not exist" not in refused["error"]["message"]:
        raise AssertionError(refused["error"])
    # A malformed brick is a usage error: nothing is asked of the pool.
    expect(zq_failure("volume", "create", "zqbad", "--bricks", "node1/ws/disk1/zqbad", rc_wanted=2)["error"]["kind"],
           "usage", "malformed brick")
    expect("zqbad" in gluster("volume", "list").split(), False, "volume made from a malformed brick")
    expect(zq("frobnicate")[0], 2, "unknown command")
    expect(zq("volume", "set", VOLUME)[0], 2, "missing arguments")
    # gluster refuses to detach a node that holds bricks.
    detached = zq_failure("peer", "detach", "node3")
    expect((detached["outcome"], detached["error"]["kind"]), ("refused", "refused"), "detach of a node with bricks")
    expect(detached["error"]["command"], "gluster peer detach node3 --mode=script", "the refused command")
    expect(gluster_peers(), ["node2", "node3"], "peers after the refused detach")
    # An archive that does not exist: refused before anything stops.
    rc, _, err = zq("node", "replace", "--volume", VOLUME, "--brick", BRICKS[0], "--archive", "/nonexistent.tar")
    expect(rc, 1, "replacement from a missing archive")
    expect(gluster_info(VOLUME)["status"], "Started", "volume after the refused replacement")


def t_peer_down():
    """status with node3's glusterd stopped: node3 disconnected, the rest still read."""
    rc, said = on_node(3, "service", "glusterd", "stop")
    expect(rc, 0, f"service glusterd stop on node3: {said}")
    try:
        wait_until("node3 disconnected", lambda: "Disconnected" in gluster_peer_states().get("node3", ""), 120)
        rc, out, err = zq("--json", "status")
        status = schema_checked(out)
        peers = {p["host"]: p["state"] for p in status["peers"]}
        expect(peers, {"node2": "connected", "node3": "disconnected"}, "peer states")
        names = [v["name"] for v in status["volumes"]]
        if VOLUME not in names:
            raise AssertionError(f"{VOLUME} not in {names}")
        record = status["volumes"][names.index(VOLUME)]
        # node3's bricks: gluster no longer lists them (unknown), or lists
        # them offline; node1's are online.
        for brick in record["bricks"]:
            if brick["host"] == "node3":
                expect(brick["online"] in (None, False), True, f"node3 brick {brick}")
            elif brick["host"] == "node1":
                expect(brick["online"], True, f"node1 brick {brick}")
        expect(status["peer_files"] is not None and status["firewall"] is not None, True, "the other parts")
        # Whatever failed says so, part by part; nothing failed without one.
        expect(rc, 1 if status["errors"] else 0, f"exit status with errors {status['errors']}: {err}")
        print(f"note: status with node3 down: exit {rc}, errors {status['errors']}, heal count "
              f"{record['heal_count']}")
    finally:
        rc, said = on_node(3, "service", "glusterd", "start")
        expect(rc, 0, f"service glusterd start on node3: {said}")
        wait_until("node3 connected again",
                   lambda: gluster_peer_states().get("node3") == "Peer in Cluster (Connected)", 120)


def leave_the_pool():
    # The pool's base with node 1 alone: no volume anywhere, no peer.
    pool("base", "--alone")
    expect(gluster_peers(), [], "peers before the checks")


check("node 1 outside any pool", leave_the_pool)
if failed:
    print(f"zqglfs_pool: {passed} passed, {failed} failed")
    sys.exit(1)
for name, fn in [("version", t_version), ("peer probe and list", t_probe), ("dry-run create", t_dry_create),
                 ("volume create with progress", t_create), ("volume list", t_list), ("volume info", t_info),
                 ("volume map", t_map), ("volume set", t_set), ("volume optimize", t_optimize),
                 ("heal info", t_heal), ("heal size-threads", t_size_threads), ("status", t_status),
                 ("peerfiles", t_peerfiles), ("firewall", t_firewall), ("refusals", t_refusals),
                 ("volume extend", t_extend), ("status with a peer down", t_peer_down)]:
    check(name, fn)
print(f"zqglfs_pool: {passed} passed, {failed} failed")
sys.exit(0 if failed == 0 else 1)
