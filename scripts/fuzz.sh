#!/bin/sh
# Builds every libFuzzer target (fuzz/<name>_fuzz.cpp) with clang under
# ASan+UBSan and container checks in build-fuzz/, then runs each for a fixed
# time on a copy of its seed corpus fuzz/corpus/<name>/ (the tree gains no
# files). Fails on the first crash, leak or timeout; its input is kept in
# build-fuzz/artifacts/. ZQ_FUZZ_SECONDS sets the time per target (20).
set -eu
cd "$(dirname "$0")/.."
seconds="${ZQ_FUZZ_SECONDS:-20}"
build=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_FUZZ=ON -DZQ_WERROR=ON \
  -DZQ_BUILD_TESTS=OFF -DZQ_BUILD_BENCH=OFF >/dev/null
targets=""
for source in fuzz/*_fuzz.cpp; do
  targets="$targets $(basename "$source" .cpp)"
done
# shellcheck disable=SC2086
cmake --build "$build" -j"$(nproc)" --target $targets

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/artifacts"
for target in $targets; do
  name=${target%_fuzz}
  mkdir -p "$work/$name"
  if [ -d "fuzz/corpus/$name" ]; then cp -R "fuzz/corpus/$name/." "$work/$name/"; fi
  echo "fuzz: $target for ${seconds} s"
  if ! "$build/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$name-" "$work/$name" >"$work/$name.log" 2>&1; then
    tail -n 60 "$work/$name.log"
    echo "fuzz: $target failed; input in $build/artifacts/" >&2
    exit 1
  fi
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$work/$name.log" | sed "s/^/fuzz: $target /"
done
echo "fuzz: every target ran ${seconds} s without a failure"
