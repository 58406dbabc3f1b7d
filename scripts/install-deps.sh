#!/bin/sh
# Installs every Debian package that the build, the tests and the demo need.
# Idempotent; run as root on Debian 12.
set -eu
export DEBIAN_FRONTEND=noninteractive

# Services that packages would start (glusterd, firewalld, dbus) must not run
# on the host itself: tests start their own inside namespaces. Block service
# starts for the length of the install unless the machine already does.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
  chmod +x /usr/sbin/policy-rc.d
  trap 'rm -f /usr/sbin/policy-rc.d' EXIT
fi

apt-get update
apt-get install -y \
  build-essential cmake pkg-config git clang-format \
  libgtest-dev libgmock-dev googletest libbenchmark-dev \
  libcli11-dev nlohmann-json3-dev \
  libsqlite3-dev sqlite3 libspdlog-dev libfmt-dev libmount-dev libblkid-dev libarchive-dev \
  glusterfs-server glusterfs-client libgfapi0 attr xfsprogs \
  python3 iproute2 iptables procps psmisc util-linux mount kmod \
  firewalld dbus-daemon nftables \
  clang libclang-rt-14-dev \
  lintian man-db
