#!/bin/sh
# Configures and builds the project: the normal build in build/, and with
# --asan also the AddressSanitizer+UBSan build in build-asan/.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_WERROR=ON
cmake --build build -j"$(nproc)"
if [ "${1:-}" = "--asan" ]; then
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZQ_SANITIZE=ON -DZQ_WERROR=ON -DZQ_BUILD_BENCH=OFF
  cmake --build build-asan -j"$(nproc)"
fi
