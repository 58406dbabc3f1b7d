#!/bin/sh
# Configures and builds the project: the normal build in build/; with --asan
# also the AddressSanitizer+UBSan build in build-asan/, with --asan-only that
# one alone.
set -eu
cd "$(dirname "$0")/.."
if [ "${1:-}" != "--asan-only" ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_WERROR=ON
  cmake --build build -j"$(nproc)"
fi
if [ "${1:-}" = "--asan" ] || [ "${1:-}" = "--asan-only" ]; then
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZQ_SANITIZE=ON -DZQ_WERROR=ON -DZQ_BUILD_BENCH=OFF
  cmake --build build-asan -j"$(nproc)"
fi
