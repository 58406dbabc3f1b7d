#!/bin/sh
# Installs the packages, builds, and runs every test: the unit tests under
# AddressSanitizer+UBSan, the concurrency tests under ThreadSanitizer, then
# the unit and integration tests of the normal build (the integration tests
# bring up a local GlusterFS pool and need root).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh --asan
(cd build-asan && ctest -L unit --output-on-failure)

tsan_tests="glfs_sync_test glfs_gfapi_concurrency_test log_sink_test process_runner_test"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DZQ_TSAN=ON -DZQ_BUILD_BENCH=OFF
# shellcheck disable=SC2086
cmake --build build-tsan -j"$(nproc)" --target $tsan_tests zqreg
(cd build-tsan && ctest --output-on-failure -R "^($(echo $tsan_tests | tr ' ' '|'))\$")

(cd build && ctest --output-on-failure)
