#!/bin/sh
# Installs every Debian package that the build, the tests and the demo need.
# Idempotent; run as root on Debian 12.
set -eu
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
  build-essential cmake pkg-config git clang-format \
  libgtest-dev libgmock-dev googletest libbenchmark-dev \
  libsqlite3-dev sqlite3 libspdlog-dev libfmt-dev libmount-dev libblkid-dev libarchive-dev \
  glusterfs-server glusterfs-client libgfapi0 attr xfsprogs \
  python3 iproute2 iptables procps psmisc util-linux mount kmod
