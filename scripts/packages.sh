#!/bin/sh
# Builds the Debian packages and checks them against Debian policy
# (scripts/check-packages-lintian.sh: lintian, the man pages, the library
# directory, the versions), installs them with apt-get (so their
# dependencies are real Debian packages), and checks them as a node and an
# agent developer would: the outside consumer program (tests/consumer) built
# against the installed -dev package through its CMake package and through
# pkg-config, and zqglfs from the tools package run without LD_LIBRARY_PATH:
# --version, then `status --json` on node 1 of the local pool, checked
# against the schema in tools/zqglfs/README.md. The packages are removed
# and the pool taken down at the end. Root; needs the build in build/.
#
# Usage: scripts/packages.sh [BUILD_DIR]
set -eu
cd "$(dirname "$0")/.."
source_dir=$PWD
build_dir=$(cd "${1:-build}" && pwd)
work=$(mktemp -d)
chmod 755 "$work"
packages="libzqglusterfs0 libzqglusterfs-dev zqglusterfs-tools"
cleanup() {
    tools/pool/pool down >/dev/null 2>&1 || true
    DEBIAN_FRONTEND=noninteractive apt-get purge -y $packages >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step() { echo "packages: $*"; }

step "building the packages and checking them with lintian"
sh scripts/check-packages-lintian.sh "$build_dir" "$work/debs"
debs=$(find "$work/debs" -maxdepth 1 -name '*.deb' | LC_ALL=C sort)
step "built $(echo "$debs" | wc -l) packages: $(echo "$debs" | xargs -n1 basename | tr '\n' ' ')"

step "installing them with apt-get"
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive apt-get install -y --allow-downgrades $debs >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log" >&2
    exit 1
}
for p in $packages; do
    dpkg-query -W -f='${Package} ${Version} ${Status}\n' "$p" | grep -q ' install ok installed$'
done

step "checking run paths and the consumer against the installed -dev package"
env -u LD_LIBRARY_PATH zqglfs --version
env -u LD_LIBRARY_PATH zqreg --help >/dev/null
env -u LD_LIBRARY_PATH zqreg --version
MANPAGER=cat man 8 zqreg >/dev/null
cmake -S tests/consumer -B "$work/consumer" >"$work/consumer.log" 2>&1 &&
    cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 || {
    cat "$work/consumer.log" >&2
    exit 1
}
env -u LD_LIBRARY_PATH "$work/consumer/consumer"
# shellcheck disable=SC2046
g++ -std=c++20 -Wall -Wextra -Werror tests/consumer/*.cpp -o "$work/consumer-pc" $(pkg-config --cflags --libs zqglusterfs)
env -u LD_LIBRARY_PATH "$work/consumer-pc" >/dev/null
step "the consumer builds and runs through find_package and through pkg-config"

step "zqglfs status --json on the local pool"
tools/pool/pool --zqreg "$(command -v zqreg)" up 3 --fresh
tools/pool/pool on 1 -- zqglfs peer probe node2 >/dev/null
tools/pool/pool on 1 -- zqglfs --json status >"$work/status.json"
python3 "$source_dir/tools/zqglfs/tests/check_status_schema.py" <"$work/status.json"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert [p["host"] for p in d["peers"]]==["node2"], d' \
    "$work/status.json"
step "status --json matches the documented schema"
echo "packages: 1 passed, 0 failed"
