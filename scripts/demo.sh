#!/bin/sh
# Installs the packages, builds, brings up a local 3-node GlusterFS pool, runs
# the demonstration program on node 1, shows the firewall rules the library
# builds for a peer and the pool as an operator sees it (zqglfs status), and
# tears the pool down. The library's log is printed only when a step fails.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
build=$PWD/build
# shellcheck disable=SC2016
tools/pool/with-pool 3 --share "$PWD" -- sh -c '
  build=$1
  show_log() { echo "--- log ---"; cat /var/log/zqhost/ZQGlusterFS* 2>/dev/null; }
  "$build/zqdemo" || { show_log; exit 1; }
  echo
  echo "== firewall rules the library applies for peer node2 with 1 brick (dry run)"
  "$build/tools/zqglfs/zqglfs" --dry-run firewall add node2 --bricks 1 || { show_log; exit 1; }
  echo
  echo "== the pool as an operator sees it: zqglfs status"
  "$build/tools/zqglfs/zqglfs" status || { show_log; exit 1; }
' demo "$build"
