#!/usr/bin/python3
"""zqfirewalld.py: firewall script of the local pool (on each node in
/opt/tessellan/Spoolward).

  zqfirewalld.py tessellan_execute    run the request in /tmp/zqltfirewall:
      add_node ZONE ADDR[,ADDR]...    add the addresses as sources of ZONE

The pool has no firewall daemon; a zone is kept as a sorted list of source addresses in
/var/lib/zqpool/firewalld/ZONE.sources on the node.  Empty items (a name that did not
resolve) are skipped and logged; anything that is not an IPv4 address fails the request.
Exit status 0 on success, 1 when the request failed, 2 for a bad request.  Each step is
logged to /var/log/zqpool/zqfirewalld.log.
"""

import ipaddress
import os
import re
import sys
import time

COMMAND_FILE = "/tmp/zqltfirewall"
ZONES = "/var/lib/zqpool/firewalld"
LOG = "/var/log/zqpool/zqfirewalld.log"


def note(text):
    with open(LOG, "a") as f:
        f.write("%s [%d] %s\n" % (time.strftime("%Y-%m-%d %H:%M:%S"), os.getpid(), text))


def bad(msg):
    note(msg)
    sys.stderr.write("zqfirewalld.py: %s\n" % msg)
    return 2


def add_node(zone, items):
    if not re.fullmatch(r"[A-Za-z0-9_-]+", zone):
        return bad("bad zone name %r" % zone)
    addrs = []
    for item in items.split(","):
        if item == "":
            note("add_node %s: skipped an empty address" % zone)
            continue
        try:
            addrs.append(str(ipaddress.IPv4Address(item)))
        except ValueError:
            return bad("add_node %s: not an IPv4 address: %r" % (zone, item))
    os.makedirs(ZONES, exist_ok=True)
    path = os.path.join(ZONES, zone + ".sources")
    try:
        with open(path) as f:
            have = set(f.read().split())
    except FileNotFoundError:
        have = set()
    new = sorted(set(addrs) - have)
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("".join(a + "\n" for a in sorted(have | set(addrs),
                                                 key=ipaddress.IPv4Address)))
    os.rename(tmp, path)
    note("add_node %s: added %s; zone now has %d source(s)"
         % (zone, ",".join(new) if new else "nothing new", len(have | set(addrs))))
    return 0


def main(argv):
    if argv != ["tessellan_execute"]:
        return bad("usage: zqfirewalld.py tessellan_execute (got %r)" % argv)
    try:
        with open(COMMAND_FILE) as f:
            text = f.read()
    except OSError as e:
        note("cannot read %s: %s" % (COMMAND_FILE, e.strerror))
        sys.stderr.write("zqfirewalld.py: cannot read %s\n" % COMMAND_FILE)
        return 1
    note("request %r" % text)
    words = text.split(" ")
    if len(words) == 3 and words[0] == "add_node":
        return add_node(words[1], words[2])
    return bad("unknown request %r" % text)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
