#!/bin/sh
# Installs the packages, builds, and runs the demonstration program.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
demo_dir=$(mktemp -d /tmp/zqdemo.XXXXXX)
ZQHOST_REGISTRY_PATH="$demo_dir/registry.db" ZQHOST_LOG_DIR="$demo_dir" build/zqdemo
echo "--- log ---"
cat "$demo_dir/ZQGlusterFS"* 2>/dev/null || true
