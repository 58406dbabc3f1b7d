#!/bin/sh
# Installs the packages, checks the formatting, builds with warnings as errors,
# and runs every test: the unit tests of the normal build, the unit tests
# under AddressSanitizer+UBSan, the concurrency tests under ThreadSanitizer,
# each fuzz target for a short fixed time, then the integration tests of the
# normal build (a local GlusterFS pool, real iptables and firewalld in private
# network namespaces; root), and the soak test on the pool. The pool tests
# run last and alone: the pool's timing should not compete with the
# compilers.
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

# Each test runs once: a test that fails now and then has found a fault, and
# CI fails with it. The soak test (many libgfapi connections in one process,
# bounded teardown) runs on its own pool after the other integration tests.
(cd build && ctest -L integration --output-on-failure)
(cd build && ctest -L soak --output-on-failure)
# The fault tests stop, freeze and cut off daemons and nodes of their own
# pool, each bounded, and check nothing was lost once the fault clears.
(cd build && ctest -L faults --output-on-failure)
# The Debian packages installed and used as a node and an agent developer would.
sh scripts/packages.sh
