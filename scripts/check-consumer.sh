#!/bin/sh
# Installs a build into a scratch prefix and checks it as an outside program
# sees it: tests/consumer built through the CMake package and through
# pkg-config and run against the installed libraries, the layout of the
# installed headers, and that the consumer includes every one of them.
#
# Usage: scripts/check-consumer.sh BUILD_DIR   (the build must be complete)
# Exits 0 only when every check passes.
set -u

if [ $# -ne 1 ] || [ ! -f "$1/CMakeCache.txt" ]; then
    echo "usage: $0 BUILD_DIR (a configured and built zqglusterfs build)" >&2
    exit 2
fi
build_dir=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
consumer_dir=$source_dir/tests/consumer

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
prefix=$work/prefix

check_name=check-consumer
# shellcheck source=scripts/lib/check_counts.sh
. "$source_dir/scripts/lib/check_counts.sh"

if ! quietly "$work/install.log" cmake --install "$build_dir" --prefix "$prefix"; then
    fail "cmake --install $build_dir"
    summary
    exit 1
fi

# A sanitized build's libraries need their runtime in the consumer too.
flags=""
if grep -q '^ZQ_SANITIZE:BOOL=ON$' "$build_dir/CMakeCache.txt"; then
    flags="-fsanitize=address,undefined"
elif grep -q '^ZQ_TSAN:BOOL=ON$' "$build_dir/CMakeCache.txt"; then
    flags="-fsanitize=thread"
fi

# The install decides the library directory (lib, lib64 or multiarch).
lib=$(find "$prefix" -name libzqglusterfs.so -print | head -n 1)
pc=$(find "$prefix" -name zqglusterfs.pc -print | head -n 1)
if [ -z "$lib" ] || [ -z "$pc" ]; then
    fail "installed libzqglusterfs.so and zqglusterfs.pc (found: '${lib}' '${pc}')"
    summary
    exit 1
fi
libdir=$(dirname "$lib")
pcdir=$(dirname "$pc")

# (a) the CMake package
if quietly "$work/cmake-configure.log" cmake -S "$consumer_dir" -B "$work/cmake-build" \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" &&
    quietly "$work/cmake-build.log" cmake --build "$work/cmake-build" &&
    LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "$work/cmake-build/consumer"; then
    pass "consumer built with find_package(zqglusterfs) runs"
else
    fail "consumer built with find_package(zqglusterfs)"
fi

# (b) pkg-config, with nothing but what the .pc files give
# shellcheck disable=SC2086
if pkg_flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs zqglusterfs) &&
    quietly "$work/pkg-config-build.log" g++ -std=c++20 -Wall -Wextra -Werror $flags \
        "$consumer_dir"/*.cpp -o "$work/consumer-pc" $pkg_flags &&
    LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "$work/consumer-pc"; then
    pass "consumer built with pkg-config zqglusterfs ($pkg_flags) runs"
else
    fail "consumer built with pkg-config zqglusterfs (${pkg_flags:-no flags})"
fi

# (c) headers only under include/zqglusterfs and include/zqhost
top=$(find "$prefix/include" -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')
if [ "$top" = "zqglusterfs zqhost " ]; then
    pass "include/ holds only zqglusterfs/ and zqhost/"
else
    fail "include/ holds [$top], want [zqglusterfs zqhost ]"
fi

# (d) every header of include/ is installed and included by the consumer
# (zqglusterfs headers as <glfs_x.h>, host headers as <zqhost/x.h>)
headers() { (cd "$1" && find zqglusterfs zqhost -type f -name '*.h' | LC_ALL=C sort); }
headers "$source_dir/include" >"$work/source-headers"
headers "$prefix/include" >"$work/installed-headers"
if ! cmp -s "$work/source-headers" "$work/installed-headers"; then
    fail "installed headers differ from include/:"
    diff "$work/source-headers" "$work/installed-headers" >&2
else
    sed -n 's/^#include <\([^>]*\)>.*/\1/p' "$consumer_dir/consumer.cpp" | LC_ALL=C sort >"$work/included"
    missing=""
    while read -r header; do
        case $header in
            zqglusterfs/*) spelled=${header#zqglusterfs/} ;;
            *) spelled=$header ;;
        esac
        grep -qx "$spelled" "$work/included" || missing="$missing <$spelled>"
    done <"$work/installed-headers"
    if [ -z "$missing" ]; then
        pass "consumer includes all $(wc -l <"$work/installed-headers") installed headers"
    else
        fail "tests/consumer/consumer.cpp does not include:$missing"
    fi
fi

summary
