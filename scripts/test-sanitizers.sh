#!/bin/sh
# The unit tests under AddressSanitizer+UBSan, the concurrency tests under
# ThreadSanitizer and each fuzz target for a short fixed time. Needs no pool.
set -eu
cd "$(dirname "$0")/.."
scripts/build.sh --asan-only
(cd build-asan && ctest -L unit --output-on-failure)

tsan_tests="glfs_sync_test glfs_gfapi_concurrency_test log_sink_test process_runner_test"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DZQ_TSAN=ON -DZQ_WERROR=ON -DZQ_BUILD_BENCH=OFF
# shellcheck disable=SC2086
cmake --build build-tsan -j"$(nproc)" --target $tsan_tests zqreg
(cd build-tsan && ctest --output-on-failure -R "^($(echo "$tsan_tests" | tr ' ' '|'))\$")

scripts/fuzz.sh
