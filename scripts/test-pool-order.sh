#!/bin/sh
# Runs the pool tests one by one in an order of your choosing, on one pool,
# to show that each starts from the state it establishes itself and not from
# what the tests before it left:
#
#   scripts/test-pool-order.sh [--reverse] [--dirty] [--only REGEX] [LABEL ...]
#
#   --reverse  the tests of each label in the reverse of ctest's order
#   --dirty    before each test, leave behind what a test that failed half-way
#              would: a started volume over the three nodes with a FUSE mount
#              of it on node 1, every node a peer of node 1, and a one-second
#              gluster deadline in node 1's registry
#   --only R   only the tests whose names match the regular expression R
#   LABEL      ctest labels to run (default: integration faults soak)
#
# The pool is brought up fresh first and taken down at the end. Uses the
# normal build in build/. Exit 0 when every test passed.
set -eu
cd "$(dirname "$0")/.."
reverse=false
dirty=false
only=.
labels=
while [ $# -gt 0 ]; do
  case $1 in
    --reverse) reverse=true ;;
    --dirty) dirty=true ;;
    --only) [ $# -gt 1 ] || { echo "$0: --only needs a regular expression" >&2; exit 2; }
            only=$2; shift ;;
    -*) echo "usage: $0 [--reverse] [--dirty] [--only REGEX] [LABEL ...]" >&2; exit 2 ;;
    *) labels="$labels $1" ;;
  esac
  shift
done
[ -n "$labels" ] || labels="integration faults soak"

exec 9>/var/tmp/zq-pool-use.lock
if ! flock -w 3600 9; then
  echo "test-pool-order: the pool is still in use after an hour (/var/tmp/zq-pool-use.lock)" >&2
  exit 1
fi

src=$PWD
pool="$src/tools/pool/pool --zqreg $src/build/zqreg"
zqreg=$src/build/zqreg
$pool up 3 --fresh --share "$src" --share "$src/build"
trap '$pool down' EXIT

dirt=0
leave_dirt() {
  dirt=$((dirt + 1))
  v=zqdirt$$n$dirt
  $pool on 1 -- sh -c "
    gluster --mode=script peer probe node2 >/dev/null; gluster --mode=script peer probe node3 >/dev/null
    for i in 1 2 3 4 5 6 7 8 9 10; do
      [ \$(gluster peer status | grep -c '(Connected)') = 2 ] && break; sleep 1
    done
    gluster --mode=script volume create $v replica 3 node1:/ws/disk1/$v node2:/ws/disk1/$v node3:/ws/disk1/$v &&
    gluster --mode=script volume start $v &&
    mkdir -p /mnt/$v && mount -t glusterfs node1:/$v /mnt/$v &&
    $zqreg set Spoolward nGlusterCommandTimeout 1" >/dev/null ||
    { echo "test-pool-order: could not leave the dirt behind" >&2; return 1; }
}

failed=
passed=0
for label in $labels; do
  list=$(cd build && ctest -N -L "$label" | sed -n 's/^ *Test *#[0-9]*: //p' | grep -v '^zq_pool_' | grep -E -- "$only" || true)
  if $reverse; then list=$(printf '%s\n' "$list" | tac); fi
  for t in $list; do
    if $dirty; then leave_dirt; fi
    start=$(date +%s)
    if (cd build && ctest -R "^$t\$" -FA zq_pool --output-on-failure); then
      passed=$((passed + 1))
      echo "test-pool-order: $t passed in $(($(date +%s) - start)) s"
    else
      failed="$failed $t"
      echo "test-pool-order: $t FAILED after $(($(date +%s) - start)) s"
    fi
  done
done
nfailed=$(echo $failed | wc -w)
echo "test-pool-order: $passed passed, $nfailed failed${failed:+ (}${failed# }${failed:+)}"
[ -z "$failed" ]
