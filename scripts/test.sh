#!/bin/sh
# Installs the packages, checks the formatting, builds with warnings as errors,
# and runs every test: the unit and integration tests of the normal build, the
# unit tests under AddressSanitizer+UBSan, the concurrency tests under
# ThreadSanitizer, and each fuzz target for a short fixed time.
#
# The integration tests (a local GlusterFS pool, real iptables and firewalld in
# private network namespaces; root) spend their time waiting on the pool, so
# they run in the background while the sanitizer and fuzz builds use the CPU.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-format.sh
scripts/build.sh
(cd build && ctest -L unit --output-on-failure)

log_dir=$(mktemp -d)
integration_log="$log_dir/integration.log"
(cd build && ctest -L integration --output-on-failure >"$integration_log" 2>&1) &
integration_pid=$!
# Whatever happens below, the background run is waited for and shown.
finish_integration() {
  status=0
  wait "$integration_pid" || status=$?
  echo "=== integration tests (normal build) ==="
  cat "$integration_log"
  rm -rf "$log_dir"
  return "$status"
}

foreground() {
  scripts/build.sh --asan-only
  (cd build-asan && ctest -L unit --output-on-failure)

  tsan_tests="glfs_sync_test glfs_gfapi_concurrency_test log_sink_test process_runner_test"
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DZQ_TSAN=ON -DZQ_WERROR=ON -DZQ_BUILD_BENCH=OFF
  # shellcheck disable=SC2086
  cmake --build build-tsan -j"$(nproc)" --target $tsan_tests zqreg
  (cd build-tsan && ctest --output-on-failure -R "^($(echo $tsan_tests | tr ' ' '|'))\$")

  if [ -x scripts/fuzz.sh ]; then scripts/fuzz.sh; fi
}

# Not "foreground || ...": that would switch errexit off inside it.
set +e
(
  set -e
  foreground
)
fg_status=$?
finish_integration
int_status=$?
set -e
echo "foreground stages: exit $fg_status; integration tests: exit $int_status"
[ "$fg_status" -eq 0 ] && [ "$int_status" -eq 0 ]
