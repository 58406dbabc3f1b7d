#!/usr/bin/env python3
"""Checks a `zqglfs --json status` document (standard input) against the
schema in tools/zqglfs/README.md: every field there, of its type, and no
other. Exit 0 when it matches; otherwise one line per mismatch and exit 1."""
import json
import sys

errors = []


def need(ok, where, what):
    if not ok:
        errors.append(f"{where}: {what}")


def fields(obj, where, spec):
    need(isinstance(obj, dict), where, "not an object")
    if not isinstance(obj, dict):
        return
    need(list(obj) == list(spec), where, f"fields {list(obj)} != {list(spec)}")
    for key, kinds in spec.items():
        if key in obj and kinds is not None:
            need(isinstance(obj[key], kinds) and not (isinstance(obj[key], bool) and bool not in
                 (kinds if isinstance(kinds, tuple) else (kinds,))), f"{where}.{key}",
                 f"{obj[key]!r} is not {kinds}")


NONE = type(None)
doc = json.load(sys.stdin)
fields(doc, "status", {"peers": list, "volumes": list, "peer_files": dict, "firewall": dict})
for i, peer in enumerate(doc.get("peers", [])):
    need(isinstance(peer, str), f"peers[{i}]", "not a string")
for i, vol in enumerate(doc.get("volumes", [])):
    where = f"volumes[{i}]"
    fields(vol, where, {"name": str, "id": str, "type": str, "status": str, "brick_count": str, "replication": int,
                        "dispersion": int, "redundancy": int, "bricks": list, "heal_count": (int, NONE)})
    need(vol.get("type") in ("Distribute", "Replicate", "Disperse", "Distributed-Disperse"), where, "type")
    need(vol.get("status") in ("Started", "Stopped"), where, "status")
    for j, brick in enumerate(vol.get("bricks", [])):
        bw = f"{where}.bricks[{j}]"
        fields(brick, bw, {"host": str, "path": str, "local": bool, "online": (bool, NONE), "port": (int, NONE)})
        if brick.get("local") is False:
            need(brick.get("online") is None and brick.get("port") is None, bw, "a remote brick's state is unknown")
fields(doc.get("peer_files"), "peer_files", {"state": str, "code": int})
need((doc.get("peer_files", {}).get("state"), doc.get("peer_files", {}).get("code")) in
     (("healthy", 0), ("differs", 1), ("no-copy", -1)), "peer_files", "state and code disagree")
fields(doc.get("firewall"), "firewall", {"kind": str, "hosts": list})
need(doc.get("firewall", {}).get("kind") in ("iptables", "firewalld", "none"), "firewall.kind", "unknown kind")
for i, host in enumerate(doc.get("firewall", {}).get("hosts", [])):
    fields(host, f"firewall.hosts[{i}]", {"host": str, "bricks": int})

for error in errors:
    print(f"schema: {error}", file=sys.stderr)
sys.exit(1 if errors else 0)
