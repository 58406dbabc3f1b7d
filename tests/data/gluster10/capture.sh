#!/bin/sh
# Re-captures the real GlusterFS 10 output that the parsers' tests play back.
#
#   tests/data/gluster10/capture.sh [ZQREG]      (as root, from the repo root)
#
# Brings a fresh 3-node pool up, drives it through the states listed in
# README.md, stores each command's stdout, stderr and exit status byte-exact
# (<case>.stdout, <case>.stderr, <case>.status) and copies glusterd's files to
# files/<case>, then brings the pool down. README.md is written from the same
# calls, so it always lists exactly what was captured.
#
# The pool is shared: the script takes /run/zqpool.lock itself. A caller that
# already holds it sets ZQPOOL_LOCK_HELD=1 (a second flock would wait forever).
# ZQREG is the project's zqreg tool (default: the pool's own search).

# shellcheck disable=SC2016 # wait_for's tests and the README's backquotes expand later
set -u

if [ "${ZQPOOL_LOCK_HELD:-}" != 1 ]; then
    ZQPOOL_LOCK_HELD=1 exec flock /run/zqpool.lock "$0" "$@"
fi

POOL_DIR=/var/tmp/zqpool
OUT=tests/data/gluster10
if [ ! -x tools/pool/pool ] || [ ! -d "$OUT" ]; then
    echo "capture.sh: run it from the repository root" >&2
    exit 2
fi
ZQREG_ARG=
[ $# -ge 1 ] && ZQREG_ARG="--zqreg $1"

pool() { tools/pool/pool --dir "$POOL_DIR" "$@"; }
# Output of a helper command on a node (never captured).
on() {
    n=$1
    shift
    pool on "$n" -- sh -c "$*" </dev/null
}
say() { echo "capture: $*" >&2; }
die() {
    say "$*"
    exit 1
}

trap 'pool down >/dev/null 2>&1' EXIT
trap 'exit 130' INT TERM

CASES=$(mktemp)
cell() { printf '%s' "$1" | sed 's/|/\\|/g'; } # a | would end the table cell
STATE=
# A case: the command as a shell line run on node N with stdin at /dev/null.
cap() {
    c=$1 n=$2
    shift 2
    pool on "$n" -- sh -c "$*" </dev/null >"$OUT/$c.stdout" 2>"$OUT/$c.stderr"
    echo $? >"$OUT/$c.status"
    printf '| `%s` | %s | %s | `%s` |\n' "$c" "$n" "$STATE" "$(cell "$*")" >>"$CASES"
    say "$c: exit $(cat "$OUT/$c.status")"
}
# A file of a node, byte-exact.
copy() {
    c=$1 n=$2 path=$3
    on "$n" "cat '$path'" >"$OUT/files/$c" || die "cannot read $path on node$n"
    printf '| `files/%s` | %s | %s | `%s` |\n' "$c" "$n" "$STATE" "$path" >>"$CASES"
}

wait_for() { # wait_for SECONDS WHAT SHELL-TEST (run on the host)
    t=$1 what=$2
    shift 2
    i=0
    until eval "$*"; do
        i=$((i + 1))
        [ $i -ge "$t" ] && die "timed out waiting for $what"
        sleep 1
    done
}
connected_peers() { on "$1" 'gluster peer status' | grep -c 'Peer in Cluster (Connected)'; }
# Bricks of VOLUME that show Online Y in `volume status`.
online_bricks() { on 1 "gluster volume status $1" | awk '$1 == "Brick" && $(NF-1) == "Y"' | wc -l; }
# PID of the brick of VOLUME on HOST, from the PID field of `volume status --xml`.
brick_pid() {
    on 1 "gluster volume status $1 --xml" |
        awk -v h="<hostname>$2</hostname>" 'index($0, h) { f = 1 }
            f && /<pid>/ { gsub(/[^0-9]/, ""); print; exit }'
}
heal_counts() { on 1 "gluster volume heal $1 info" | grep '^Number of entries:'; }
healed() { # every brick connected and listing no entry
    [ "$(heal_counts "$1" | grep -c '^Number of entries: 0$')" -eq "$2" ]
}

rm -f "$OUT"/*.stdout "$OUT"/*.stderr "$OUT"/*.status
rm -rf "$OUT/files"
mkdir -p "$OUT/files"

say "bringing a fresh pool up"
# shellcheck disable=SC2086 # ZQREG_ARG is empty or two words
pool $ZQREG_ARG up 3 --fresh --share "$PWD" >&2 || die "pool up failed"

# --- peers ----------------------------------------------------------------
STATE="fresh pool, no peers"
cap peer_status_0_peers 1 'gluster peer status'
cap pool_list_0_peers 1 'gluster pool list'
cap volume_list_none 1 'gluster volume list'
cap volume_info_none 1 'gluster volume info'
cap peer_probe_unknown_host 1 'gluster peer probe node9'
cap peer_probe_node2 1 'gluster peer probe node2'
wait_for 30 "node2 connected" '[ "$(connected_peers 1)" -eq 1 ]'
STATE="node2 probed from node1 (1 peer)"
cap peer_status_1_peer 1 'gluster peer status'
cap pool_list_1_peer 1 'gluster pool list'
cap peer_probe_node2_again 1 'gluster peer probe node2'
cap peer_probe_node3 1 'gluster peer probe node3'
wait_for 30 "node3 connected" '[ "$(connected_peers 1)" -eq 2 ]'
STATE="node2 and node3 probed from node1 (2 peers)"
cap peer_status_2_peers 1 'gluster peer status'
cap pool_list_2_peers 1 'gluster pool list'
copy node1_glusterd.info 1 /var/lib/glusterd/glusterd.info
for uuid in $(on 1 'ls /var/lib/glusterd/peers'); do
    host=$(on 1 "sed -n 's/^hostname1=//p' /var/lib/glusterd/peers/$uuid")
    copy "node1_peers_$host" 1 "/var/lib/glusterd/peers/$uuid"
done
copy node1_glusterd.vol 1 /etc/glusterfs/glusterd.vol

# Without --mode=script the CLI asks y/n on stdin.
cap peer_detach_node3_noscript 1 'gluster peer detach node3'
STATE="after the detach without --mode=script"
cap peer_status_after_detach_noscript 1 'gluster peer status'
STATE="2 peers"
cap peer_detach_node3_script 1 'gluster peer detach node3 --mode=script'
STATE="after the detach with --mode=script"
cap peer_status_after_detach_script 1 'gluster peer status'
on 1 'gluster peer probe node3' >/dev/null
wait_for 30 "node3 connected again" '[ "$(connected_peers 1)" -eq 2 ]'

# --- volumes --------------------------------------------------------------
bricks3() { echo "node1:/ws/disk1/$1 node2:/ws/disk1/$1 node3:/ws/disk1/$1"; }
bricks6() { echo "$(bricks3 "$1-1") $(bricks3 "$1-2")"; }
STATE="2 peers, creating volumes"
cap volume_create_vdist 1 "gluster volume create vdist $(bricks3 vdist)"
cap volume_create_vrep 1 "gluster volume create vrep replica 3 $(bricks3 vrep)"
cap volume_create_vdisp 1 "gluster volume create vdisp disperse 3 redundancy 1 $(bricks3 vdisp)"
cap volume_create_vdistrep 1 "gluster volume create vdistrep replica 3 $(bricks6 vdistrep)"
cap volume_create_vdistdisp 1 \
    "gluster volume create vdistdisp disperse 3 redundancy 1 $(bricks6 vdistdisp)"
STATE="volumes created, none started"
cap volume_start_vrep 1 'gluster volume start vrep'
for v in vdisp vdistrep vdistdisp; do
    on 1 "gluster volume start $v" >/dev/null || die "cannot start $v"
done
STATE="vdistdisp started"
cap volume_set_vdistdisp_cache_size 1 'gluster volume set vdistdisp performance.cache-size 256MB'
cap volume_set_vdistdisp_auth_allow 1 'gluster volume set vdistdisp auth.allow node1,node2,node3'
cap volume_set_vdistdisp_nfs_disable 1 'gluster volume set vdistdisp nfs.disable on'
wait_for 60 "bricks online" '[ "$(online_bricks vrep)" -eq 3 ] &&
    [ "$(online_bricks vdisp)" -eq 3 ] && [ "$(online_bricks vdistrep)" -eq 6 ] &&
    [ "$(online_bricks vdistdisp)" -eq 6 ]'

STATE="vdist created not started; vrep, vdisp, vdistrep, vdistdisp started, bricks online; vdistdisp has 3 options set"
cap volume_list 1 'gluster volume list'
cap volume_info_all 1 'gluster volume info'
cap volume_info_all_xml 1 'gluster volume info --xml'
for v in vdist vrep vdisp vdistrep vdistdisp; do
    cap "volume_info_$v" 1 "gluster volume info $v"
    cap "volume_info_${v}_xml" 1 "gluster volume info $v --xml"
    copy "vols_${v}_info" 1 "/var/lib/glusterd/vols/$v/info"
    copy "vols_${v}_trusted-$v.tcp-fuse.vol" 1 "/var/lib/glusterd/vols/$v/trusted-$v.tcp-fuse.vol"
    copy "vols_${v}_$v.tcp-fuse.vol" 1 "/var/lib/glusterd/vols/$v/$v.tcp-fuse.vol"
done
for v in vrep vdisp vdistrep vdistdisp; do
    cap "volume_status_$v" 1 "gluster volume status $v"
    cap "volume_status_${v}_xml" 1 "gluster volume status $v --xml"
done
cap volume_status_vdist_not_started 1 'gluster volume status vdist'
cap volume_status_all 1 'gluster volume status'
cap volume_get_vdistdisp_auth_allow 1 'gluster volume get vdistdisp auth.allow'
cap ps_glusterfsd 1 'ps -C glusterfsd -o uid=,pid=,args='
cap ps_eaf_grep_glusterfsd 1 'ps -eaf | grep glusterfsd'

# An arbiter volume, made and removed again so that the states before and
# after it stay as they are.
SAVED_STATE=$STATE
cap volume_create_varb 1 "gluster volume create varb replica 3 arbiter 1 $(bricks3 varb)"
on 1 'gluster volume start varb' >/dev/null || die "cannot start varb"
STATE="varb (replica 3 arbiter 1) started beside the volumes above"
cap volume_info_varb 1 'gluster volume info varb'
cap volume_info_varb_xml 1 'gluster volume info varb --xml'
copy vols_varb_trusted-varb.tcp-fuse.vol 1 /var/lib/glusterd/vols/varb/trusted-varb.tcp-fuse.vol
on 1 'gluster --mode=script volume stop varb && gluster --mode=script volume delete varb' >/dev/null ||
    die "cannot remove varb"
STATE=$SAVED_STATE

# --- failures with glusterd up ---------------------------------------------
cap volume_info_nosuchvol 1 'gluster volume info nosuchvol'
cap volume_heal_nosuchvol_info 1 'gluster volume heal nosuchvol info'
cap volume_create_existing_vrep 1 "gluster volume create vrep replica 3 $(bricks3 vrep-again)"
cap volume_set_version_injection 1 'gluster volume set vrep nfs.disable --version'
cap volume_heal_vdist_info_not_started 1 'gluster volume heal vdist info'
cap heal_count_nosuchvol 1 'gluster volume heal nosuchvol statistics heal-count'
cap heal_count_vdist_not_started 1 'gluster volume heal vdist statistics heal-count'

# --- heal listings ------------------------------------------------------------
for v in vrep vdisp; do
    STATE="$v started, all bricks online, nothing written"
    cap "heal_info_${v}_healthy" 1 "gluster volume heal $v info"
    cap "heal_count_${v}_healthy" 1 "gluster volume heal $v statistics heal-count"
    on 1 "mkdir -p /mnt/$v && mount -t glusterfs node1:/$v /mnt/$v" || die "cannot mount $v"
    pid=$(brick_pid "$v" node3)
    on 3 "tr '\\0' ' ' </proc/$pid/cmdline" | grep -q "glusterfsd.*/ws/disk1/$v" ||
        die "PID '$pid' is not node3's brick of $v"
    on 3 "kill -9 $pid"
    wait_for 30 "node3's brick of $v offline" '[ "$(online_bricks $v)" -eq 2 ]'
    STATE="$v: node3's brick killed (kill -9), nothing written yet"
    cap "heal_info_${v}_brick_down_empty" 1 "gluster volume heal $v info"
    cap "heal_count_${v}_brick_down_empty" 1 "gluster volume heal $v statistics heal-count"
    cap "volume_status_${v}_brick_down" 1 "gluster volume status $v"
    on 1 "cd /mnt/$v && for i in 1 2 3 4 5; do echo data\$i >file\$i; done &&
        mkdir dir1 && for i in 1 2 3; do echo sub\$i >dir1/sub\$i; done" ||
        die "cannot write to /mnt/$v"
    STATE="$v: node3's brick down; 5 files in / and 3 in /dir1 written through the FUSE mount on node1"
    cap "heal_info_${v}_brick_down" 1 "gluster volume heal $v info"
    cap "heal_count_${v}_brick_down" 1 "gluster volume heal $v statistics heal-count"
    # A brick names an entry by path only while its inode cache still links
    # the inode to its parent; a tiny cache makes it fall back to <gfid:...>.
    on 1 "gluster volume set $v network.inode-lru-limit 1" >/dev/null
    wait_for 30 "gfid entries in heal info of $v" \
        'on 1 "gluster volume heal $v info" | grep -q "^<gfid:"'
    STATE="$v: as heal_info_${v}_brick_down, then network.inode-lru-limit set to 1 so the bricks forget the paths"
    cap "heal_info_${v}_brick_down_gfid" 1 "gluster volume heal $v info"
    # Listing / again relinks the root's entries; dir1's stay unknown. A
    # reset of the option leaves the running bricks at 1: set it back.
    on 1 "gluster volume set $v network.inode-lru-limit 16384" >/dev/null
    wait_for 30 "path and gfid entries in heal info of $v" \
        'on 1 "ls -l /mnt/$v >/dev/null; gluster volume heal $v info" |
            grep "^/file1 " >/dev/null &&
        on 1 "gluster volume heal $v info" | grep -q "^<gfid:"'
    STATE="$v: as heal_info_${v}_brick_down_gfid, then the limit set back to 16384 and ls -l /mnt/$v run"
    cap "heal_info_${v}_brick_down_mixed" 1 "gluster volume heal $v info"
    if ! grep -q '^/file1 ' "$OUT/heal_info_${v}_brick_down_mixed.stdout" ||
        ! grep -q '^<gfid:' "$OUT/heal_info_${v}_brick_down_mixed.stdout"; then
        die "heal_info_${v}_brick_down_mixed lacks a path or a gfid entry"
    fi
    on 1 "gluster volume reset $v network.inode-lru-limit" >/dev/null
    STATE="$v: node3's brick down, entries pending"
    cap "volume_start_${v}_force" 1 "gluster volume start $v force"
    wait_for 60 "node3's brick of $v online" '[ "$(online_bricks $v)" -eq 3 ]'
    STATE="$v: node3's brick just restarted with start force"
    cap "volume_heal_${v}_just_restarted" 1 "gluster volume heal $v"
    # Right after the restart the heal is refused for a few seconds.
    wait_for 60 "heal of $v to launch" 'on 1 "gluster volume heal $v" >/dev/null 2>&1'
    STATE="$v: node3's brick restarted, a heal launched successfully"
    cap "volume_heal_$v" 1 "gluster volume heal $v"
    wait_for 180 "$v healed" 'healed $v 3'
    STATE="$v: healed after the restart (heal info polled until every brick listed 0)"
    cap "heal_info_${v}_healed" 1 "gluster volume heal $v info"
    cap "heal_count_${v}_healed" 1 "gluster volume heal $v statistics heal-count"
    on 1 "umount /mnt/$v" || die "cannot unmount /mnt/$v"
done

# --- a brick name too long for its column in `volume status` ------------------
LONG=a-brick-directory-with-a-name-long-enough-to-wrap
bricks_up() { on 1 "gluster volume status $1 --xml" | grep -c '<status>1</status>'; }
on 1 "gluster volume create vlong $(bricks3 $LONG) && gluster volume start vlong" >/dev/null ||
    die "cannot make vlong"
wait_for 60 "vlong's bricks online" '[ "$(bricks_up vlong)" -ge 3 ]'
STATE="vlong: distribute over nodeK:/ws/disk1/$LONG, started"
cap volume_status_vlong 1 'gluster volume status vlong'
pid=$(brick_pid vlong node2)
on 2 "kill -9 $pid"
wait_for 30 "node2's brick of vlong offline" '[ "$(bricks_up vlong)" -eq 2 ]'
STATE="vlong: node2's brick killed (kill -9)"
cap volume_status_vlong_brick_down 1 'gluster volume status vlong'
on 1 "gluster volume stop vlong --mode=script && gluster volume delete vlong --mode=script" >/dev/null ||
    die "cannot remove vlong"

# --- glusterd down ------------------------------------------------------------
on 1 'service glusterd stop' >/dev/null
STATE="glusterd stopped on node1 (service glusterd stop)"
cap glusterd_down_volume_status_vrep 1 'gluster volume status vrep'
cap glusterd_down_volume_list 1 'gluster volume list'
cap glusterd_down_volume_info 1 'gluster volume info'
cap glusterd_down_volume_info_vrep 1 'gluster volume info vrep'
cap glusterd_down_peer_status 1 'gluster peer status'
cap glusterd_down_volume_heal_vrep_info 1 'gluster volume heal vrep info'
cap glusterd_down_heal_count_vrep 1 'gluster volume heal vrep statistics heal-count'
cap glusterd_down_volume_set_vrep 1 'gluster volume set vrep nfs.disable on'
on 1 'service glusterd start' >/dev/null
wait_for 60 "glusterd back on node1" '[ "$(connected_peers 1)" -eq 2 ]'

# --- clean up -----------------------------------------------------------------
STATE="vrep started"
cap volume_stop_vrep_noscript 1 'gluster volume stop vrep'
cap volume_stop_vrep_script 1 'gluster volume stop vrep --mode=script'
STATE="vrep stopped"
cap volume_delete_vrep_script 1 'gluster volume delete vrep --mode=script'
for v in vdisp vdistrep vdistdisp; do
    on 1 "gluster volume stop $v --mode=script" >/dev/null || die "cannot stop $v"
done
for v in vdist vdisp vdistrep vdistdisp; do
    on 1 "gluster volume delete $v --mode=script" >/dev/null || die "cannot delete $v"
done
pool down >&2

{
    cat <<'EOF'
# Real GlusterFS 10.3 output

Captured from the local 3-node pool (`tools/pool/pool`) by `capture.sh` beside this file,
which writes this README too: run it again, as root from the repo root, to refresh both.
For each case `<case>.stdout`, `<case>.stderr` and `<case>.status` (exit status and a
newline) hold exactly what the command gave, run on the node with `sh -c` and stdin at
/dev/null. `files/<case>` are files of a node copied byte-exact. Host names are the pool's
(node1..node3 = 127.1.1.1..3); UUIDs, PIDs and brick ports change from run to run.
Bricks are `nodeK:/ws/disk1/<volume>` (`-1`, `-2` for the 6-brick volumes); peers were
probed from node1. `files/node1_peers_<host>` is `/var/lib/glusterd/peers/<that peer's UUID>`.

What a reader must expect (all seen in these captures):

- glusterd down: every command prints `Connection failed. Please check if gluster daemon
  is operational.` on stdout (not stderr) and exits 1.
- Other failures go to stderr with exit 1 (`volume info` of an unknown volume, `volume
  status` of one not started, `volume create` of an existing name, a refused heal
  launch), except `volume heal V info`, which prints on stdout and exits 254 (no such
  volume) or 251 (not started).
- `volume status` of all volumes exits 0 but writes `Volume vdist is not started` on
  stderr for the volume that is not started.
- `No volumes present in cluster` (`volume list`) and `No volumes present` (`volume info`)
  come on stderr with exit 0.
- Without `--mode=script` and stdin at /dev/null, `peer detach` and `volume stop` print
  their y/n question, `gluster cli read error` and `Invalid input, please enter y/n` on
  stdout, exit 0 and change nothing.
- `gluster volume set vrep nfs.disable --version` prints the version banner and exits 0.
- An arbiter volume reads `Type: Replicate`, `Number of Bricks: 1 x (2 + 1) = 3`, and its
  arbiter brick line ends in ` (arbiter)` (`Brick3: node3:/ws/disk1/varb (arbiter)`).
- A replicate volume of several sets reads `Type: Distributed-Replicate`; a volume created
  and never started reads `Status: Created`.
- Heal info: one block per brick, each ended by an empty line; entry lines end with a
  space. A brick that is down shows `Status: Transport endpoint is not connected` and
  `Number of entries: -`. An entry whose path the brick no longer knows is shown as
  `<gfid:UUID>` alone; `/` always has its path.
- `volume status` cuts a brick name too long for its column after the 43rd character of
  the line (`Brick ` included) and goes on with the rest at the start of the next line,
  followed by the figures.
- Brick ports are not 49152 + i: glusterd picks them at random in its port range.
- `volume heal V` right after `volume start V force` may be refused (exit 1).

EOF
    case "$VERSION" in
    11.*)
        cat <<'EOF'
Where GlusterFS 11.1 differs from the 10.3 captures (`../gluster10`), all seen here:

- It has no `nfs.*` options: `volume set V nfs.disable on` exits 1 with `volume set:
  failed: option : nfs.disable does not exist` and a `Did you mean ...?` line on stderr,
  and `volume get V all` lists none (10.3 lists `nfs.disable`, though not the NFS export
  options, which it takes all the same).
- A volume's `info` file has no `nfs.disable=on` line, while `volume info` still shows
  `nfs.disable: on` under `Options Reconfigured`.
- `glusterd.info` has `operating-version=110000`, and `cluster.op-version` is 110000
  (10.3: 100000).
- The client volume files have no `option send-gids true` lines.
- `volume heal V` right after `volume start V force` was accepted in this run.

EOF
        ;;
    esac
    cat <<'EOF'
| case | node | state of the pool | command or file |
| --- | --- | --- | --- |
EOF
    cat "$CASES"
} >"$OUT/README.md"
rm -f "$CASES"
say "done"
