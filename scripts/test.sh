#!/bin/sh
# Installs the packages, builds, and runs every test: the unit tests under
# AddressSanitizer+UBSan, then the unit and integration tests of the normal
# build (the integration tests bring up a local GlusterFS pool and need root).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh --asan
(cd build-asan && ctest -L unit --output-on-failure)
(cd build && ctest --output-on-failure)
