#!/bin/sh
# Installs the packages, builds, brings up a local 3-node GlusterFS pool, runs
# the demonstration program on node 1, and tears the pool down.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
tools/pool/with-pool 3 --share "$PWD" -- sh -c \
  "'$PWD/build/zqdemo'; rc=\$?; echo '--- log ---'; cat /var/log/zqhost/ZQGlusterFS* 2>/dev/null; exit \$rc"
