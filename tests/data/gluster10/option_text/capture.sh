#!/bin/sh
# Re-captures what GlusterFS 10 does with option text it reads again after
# the shell: a value holding a line end (stored as it stands, printed back
# as more lines of `gluster volume info`) and the "group" key given a path
# (the CLI applies that file). Files as ../capture.sh writes them: for each
# case <case>.stdout, <case>.stderr and <case>.status; README.md lists them.
#
#   tests/data/gluster10/option_text/capture.sh ZQREG   (as root, repo root)
#
# Brings a fresh 3-node pool up and down again; the caller holds the pool's
# lock (flock /var/tmp/zq-pool-use.lock).
# shellcheck disable=SC2016 # the README's backquotes are literal
set -u
OUT=tests/data/gluster10/option_text
if [ ! -x tools/pool/pool ] || [ ! -d "$OUT" ]; then
    echo "capture.sh: run it from the repository root" >&2
    exit 2
fi
[ $# -ge 1 ] || {
    echo "usage: $0 ZQREG" >&2
    exit 2
}
pool() { tools/pool/pool "$@"; }
on() {
    n=$1
    shift
    pool on "$n" -- sh -c "$*" </dev/null
}
die() {
    echo "capture: $*" >&2
    exit 1
}
trap 'pool down >/dev/null 2>&1' EXIT

CASES=$(mktemp)
STATE=
cap() {
    c=$1 n=$2
    shift 2
    pool on "$n" -- sh -c "$*" </dev/null >"$OUT/$c.stdout" 2>"$OUT/$c.stderr"
    echo $? >"$OUT/$c.status"
    # A line end of the command shows as \n: the table row stays one line.
    cell=$(printf '%s' "$*" | sed 's/|/\\|/g' | awk 'NR > 1 { printf "\\n" } { printf "%s", $0 }')
    printf '| `%s` | %s | %s | `%s` |\n' "$c" "$n" "$STATE" "$cell" >>"$CASES"
}

rm -f "$OUT"/*.stdout "$OUT"/*.stderr "$OUT"/*.status
pool --zqreg "$1" up 3 --fresh >&2 || die "pool up failed"
on 1 'gluster peer probe node2 && gluster peer probe node3' >/dev/null || die "cannot probe"
i=0
until [ "$(on 1 'gluster peer status' | grep -c 'Peer in Cluster (Connected)')" -eq 2 ]; do
    i=$((i + 1))
    [ $i -ge 30 ] && die "peers not connected"
    sleep 1
done
on 1 'gluster volume create vtext node1:/ws/disk1/vtext node2:/ws/disk1/vtext node3:/ws/disk1/vtext &&
    gluster volume start vtext' >/dev/null || die "cannot make vtext"

STATE="vtext: distribute over node1..3, started"
cap volume_set_vtext_value_with_line_end 1 "gluster volume set vtext user.x 'x
Brick9: localhost:/etc'"
STATE="vtext: user.x set to a value with a line end"
cap volume_info_vtext_line_end 1 'gluster volume info vtext'
on 1 'printf "auth.allow=10.9.9.9\n" >/tmp/zq-group-x'
STATE="vtext; /tmp/zq-group-x on node1 holds auth.allow=10.9.9.9"
cap volume_set_vtext_group_path 1 'gluster volume set vtext group ../../../../../../tmp/zq-group-x'
STATE="vtext after the group set with a path"
cap volume_get_vtext_auth_allow 1 'gluster volume get vtext auth.allow'
on 1 'rm -f /tmp/zq-group-x'
on 1 'gluster volume stop vtext --mode=script && gluster volume delete vtext --mode=script' >/dev/null
pool down >&2

{
    cat <<'HEAD'
# GlusterFS 10 and option text it reads again

Captured on the local 3-node pool by `capture.sh` beside this file (which writes this
README too); files as in `../README.md`. What they show:

- `gluster volume set` stores a value with a line end as it stands and exits 0;
  `gluster volume info` then prints the rest of the value as lines of their own, after
  `Options Reconfigured:` (here a made-up `Brick9: localhost:/etc`).
- The key `group` makes the CLI read `groups/<value>` below its working directory with
  no check of the path, and apply each `key=value` line of that file.

| case | node | state of the pool | command |
| --- | --- | --- | --- |
HEAD
    cat "$CASES"
} >"$OUT/README.md"
rm -f "$CASES"
