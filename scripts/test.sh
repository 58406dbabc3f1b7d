#!/bin/sh
# Installs the packages, checks the formatting, builds with warnings as errors,
# and runs every test: the unit tests of the normal build, the unit tests
# under AddressSanitizer+UBSan, the concurrency tests under ThreadSanitizer,
# each fuzz target for a short fixed time, then the integration tests of the
# normal build (a local GlusterFS pool, real iptables and firewalld in private
# network namespaces; root). The integration tests run last and alone: the
# pool's timing should not compete with the compilers.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-format.sh
scripts/build.sh
(cd build && ctest -L unit --output-on-failure)

scripts/build.sh --asan-only
(cd build-asan && ctest -L unit --output-on-failure)

tsan_tests="glfs_sync_test glfs_gfapi_concurrency_test log_sink_test process_runner_test"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DZQ_TSAN=ON -DZQ_WERROR=ON -DZQ_BUILD_BENCH=OFF
# shellcheck disable=SC2086
cmake --build build-tsan -j"$(nproc)" --target $tsan_tests zqreg
(cd build-tsan && ctest --output-on-failure -R "^($(echo $tsan_tests | tr ' ' '|'))\$")

scripts/fuzz.sh

# libgfapi's glfs_fini (GlusterFS 10.3) now and then never returns: its
# teardown joins threads that stay in epoll_wait or wait on each other. A
# test caught in it times out, and the failed tests run once more on a
# fresh pool (ctest brings the pool fixture up again for them); a real
# failure fails twice.
if ! (cd build && ctest -L integration --output-on-failure); then
    echo "integration: running the failed tests once more" >&2
    (cd build && ctest --rerun-failed --output-on-failure)
fi
sh scripts/packages.sh
