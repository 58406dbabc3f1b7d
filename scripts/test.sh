#!/bin/sh
# Installs the packages, checks the formatting, builds with warnings as errors
# and runs the unit tests; then two lanes at once: the sanitizer builds and
# fuzzing (scripts/test-sanitizers.sh) and the tests on a local GlusterFS
# pool (scripts/test-pool.sh). The first is compiler work and runs at the
# lowest CPU priority; the pool tests mostly wait on GlusterFS, so beside it
# their daemons still get the CPU when they need it. The sanitizer lane's
# output is printed when both have ended.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-format.sh
scripts/build.sh
(cd build && ctest -L unit --output-on-failure)

log=build/test-sanitizers.log
nice -n 19 sh scripts/test-sanitizers.sh >"$log" 2>&1 &
sanitizers=$!
pool_status=0
sh scripts/test-pool.sh || pool_status=$?
sanitizers_status=0
wait "$sanitizers" || sanitizers_status=$?
echo "=== sanitizers and fuzzing (ran beside the pool tests): exit $sanitizers_status ==="
cat "$log"
echo "=== pool tests: exit $pool_status; sanitizers and fuzzing: exit $sanitizers_status ==="
[ "$pool_status" -eq 0 ] && [ "$sanitizers_status" -eq 0 ]
