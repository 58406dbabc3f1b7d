#!/bin/sh
# The tests on a local GlusterFS pool (root; real iptables and firewalld in
# private network namespaces), on the normal build in build/: integration,
# soak, faults, then the Debian packages installed and used as a node and an
# agent developer would. There is one pool per machine: the lock keeps a
# second run (or a developer's own pool test) from sharing it.
# Unset ZQPOOL_GLUSTERFS: the pools run the host's GlusterFS (10.3), and the
# integration label runs a second time on GlusterFS 11.1. ZQPOOL_GLUSTERFS=11.1
# runs every pool of these tests on that release instead (tools/pool/README.md,
# "GlusterFS releases"), once.
set -eu
cd "$(dirname "$0")/.."
exec 9>/var/tmp/zq-pool-use.lock
if ! flock -w 3600 9; then
  echo "test-pool: the pool is still in use after an hour (/var/tmp/zq-pool-use.lock)" >&2
  exit 1
fi
# Each test runs once: a test that fails now and then has found a fault, and
# CI fails with it. The soak test (many libgfapi connections in one process,
# bounded teardown) runs on its own pool after the other integration tests.
(cd build && ctest -L integration --output-on-failure)
# The integration label again with every node on GlusterFS 11.1, fetched and
# unpacked beside the host's 10.3 (tools/pool/fetch-glusterfs), never
# installed. The tests of the host's own services (label no_pool) do not
# meet the pool's release and ran above already.
if [ -z "${ZQPOOL_GLUSTERFS:-}" ]; then
  tools/pool/fetch-glusterfs 11.1 >/dev/null
  (cd build && ZQPOOL_GLUSTERFS=11.1 ctest -L integration -LE no_pool --output-on-failure)
fi
(cd build && ctest -L soak --output-on-failure)
# The fault tests stop, freeze and cut off daemons and nodes of their own
# pool, each bounded, and check nothing was lost once the fault clears.
(cd build && ctest -L faults --output-on-failure)
sh scripts/packages.sh
