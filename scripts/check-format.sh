#!/bin/sh
# Fails when a tracked C or C++ file differs from what clang-format makes of it.
set -eu
cd "$(dirname "$0")/.."
git ls-files -z '*.c' '*.h' '*.cpp' | xargs -0 clang-format --dry-run --Werror
