#!/bin/sh
# Builds the Debian packages from a configured build (the zq_packaged target,
# then `cpack -G DEB`) and checks them as Debian policy would; no pool, no
# installation:
#   - lintian on every package (the three and their -dbgsym): any error
#     fails, and so does any warning not in the justified list below, and
#     the hardening tags lintian gives only as information (bind-now, relro,
#     PIE, fortified functions) unless justified there too;
#   - each man page the packages install renders (man -l) without a warning;
#   - the libraries are in the multiarch directory;
#   - the versions agree: the package version is the upstream version and a
#     Debian revision; the .pc files and the CMake version files give the
#     upstream version; each library's SONAME number is the runtime
#     package's suffix, the number its shlibs line gives and the major
#     version the CMake packages accept; shlibs asks for this version or
#     later; the -dev package asks for the runtime package of its version.
#
# Usage: scripts/check-packages-lintian.sh BUILD_DIR [OUT_DIR]
# OUT_DIR receives the packages (default: a temporary directory, removed at
# the end). Exits 0 only when every check passes.
set -u

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ ! -f "$1/CMakeCache.txt" ]; then
    echo "usage: $0 BUILD_DIR [OUT_DIR] (a configured zqglusterfs build)" >&2
    exit 2
fi
for tool in lintian dpkg-deb dpkg-architecture man cpack; do
    command -v "$tool" >/dev/null || {
        echo "check-packages-lintian: $tool is missing (scripts/install-deps.sh installs it)" >&2
        exit 2
    }
done
build_dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
if [ $# -eq 2 ]; then
    mkdir -p "$2" && out=$(cd "$2" && pwd)
else
    out=$work/debs
fi

# Warnings (and hardening information) that stay, each with its reason:
# "PACKAGE: TAG" matches the tag with any context, "PACKAGE: TAG [CONTEXT]"
# that context only.
justified() {
    cat <<'EOF'
libzqglusterfs0: initial-upload-closes-no-bugs # not a Debian upload: there is no ITP bug to close
libzqglusterfs-dev: initial-upload-closes-no-bugs # the same
zqglusterfs-tools: initial-upload-closes-no-bugs # the same
libzqglusterfs0: hardening-no-fortify-functions [usr/lib/ARCH/libzqglusterfs.so.0.1.0] # built with _FORTIFY_SOURCE=2, but each of its fortifiable calls has a size the compiler proves safe, so no _chk call is left for lintian to find
EOF
}

check_name=check-packages-lintian
# shellcheck source=scripts/lib/check_counts.sh
. "$(dirname "$0")/lib/check_counts.sh"
finish() {
    summary
    exit
}

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

# ---- build -------------------------------------------------------------------
if ! quietly "$work/build.log" cmake --build "$build_dir" -j"$(nproc)" --target zq_packaged; then
    fail "building zq_packaged in $build_dir"
    finish
fi
rm -f "$out"/*.deb "$out"/*.ddeb
if ! (cd "$build_dir" && quietly "$work/cpack.log" cpack -G DEB -B "$out"); then
    fail "cpack -G DEB"
    finish
fi
rm -rf "$out/_CPack_Packages"
packages=$(find "$out" -maxdepth 1 \( -name '*.deb' -o -name '*.ddeb' \) | LC_ALL=C sort)
echo "check-packages-lintian: built $(echo "$packages" | xargs -n1 basename | tr '\n' ' ')"
for name in libzqglusterfs0 libzqglusterfs-dev zqglusterfs-tools; do
    ls "$out/${name}_"*.deb >/dev/null 2>&1 || fail "no $name package"
done

# ---- lintian -----------------------------------------------------------------
justified | sed "s/ *#.*//; s|/ARCH/|/$multiarch/|" >"$work/justified"
# shellcheck disable=SC2086
lintian --display-info --tag-display-limit 0 --fail-on none $packages >"$work/lintian" 2>"$work/lintian.err"
cat "$work/lintian"
grep -v 'running with root privileges' "$work/lintian.err" >&2
: >"$work/used"
bad=0
while IFS= read -r line; do
    case $line in
        E:*) ;;
        W:*) ;;
        I:*hardening-no-*) ;;
        *) continue ;;
    esac
    tag=${line#?: }
    allowed=0
    while IFS= read -r entry; do
        case $entry in
            *\[*) [ "$tag" = "$entry" ] && allowed=1 ;;
            *) case $tag in "$entry" | "$entry "*) allowed=1 ;; esac ;;
        esac
        if [ "$allowed" -eq 1 ]; then
            echo "$entry" >>"$work/used"
            break
        fi
    done <"$work/justified"
    # No error is ever justified.
    case $line in E:*) allowed=0 ;; esac
    if [ "$allowed" -eq 0 ]; then
        bad=$((bad + 1))
        echo "check-packages-lintian: not justified: $line" >&2
    fi
done <"$work/lintian"
if [ "$bad" -eq 0 ]; then
    pass "lintian: no errors, and only the justified warnings ($(sort -u "$work/used" | wc -l) kept)"
else
    fail "lintian: $bad errors or unjustified warnings (above)"
fi
# A justification lintian no longer needs is stale: say so, without failing.
sort -u "$work/used" >"$work/used.sorted"
sort -u "$work/justified" | comm -23 - "$work/used.sorted" | sed 's/^/check-packages-lintian: note: not needed any more: /'

# ---- contents ----------------------------------------------------------------
for deb in $packages; do
    dpkg-deb -x "$deb" "$work/root"
done
pages=$(find "$work/root/usr/share/man" -type f -name '*.gz' 2>/dev/null | LC_ALL=C sort)
[ -n "$pages" ] || fail "no man pages in the packages"
for page in $pages; do
    # lintian's own rendering check, which reports through stderr
    LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" >/dev/null 2>"$work/man.err"
    rendered=$(LC_ALL=C man -l "$page" 2>/dev/null | wc -l)
    if [ -s "$work/man.err" ] || [ "$rendered" -lt 10 ]; then
        fail "man -l ${page#"$work"/root}: $rendered lines, $(cat "$work/man.err")"
    else
        pass "man -l ${page#"$work"/root} renders ($rendered lines)"
    fi
done

libdir=$work/root/usr/lib/$multiarch
for lib in libzqglusterfs.so.0 libzqhost.so.0; do
    if [ -e "$libdir/$lib" ]; then
        pass "$lib in /usr/lib/$multiarch"
    else
        fail "$lib is not in /usr/lib/$multiarch: $(find "$work/root" -name "$lib*" | sed "s|$work/root||")"
    fi
done

# ---- versions ----------------------------------------------------------------
failed_before=$failed
runtime=$(ls "$out"/libzqglusterfs[0-9]*_*.deb 2>/dev/null | grep -v dbgsym | head -n 1)
dev=$(ls "$out"/libzqglusterfs-dev_*.deb 2>/dev/null | head -n 1)
if [ -z "$runtime" ] || [ -z "$dev" ]; then
    fail "no runtime or -dev package to check the versions of"
    finish
fi
version=$(dpkg-deb -f "$runtime" Version)
upstream=${version%-*}
runtime_name=$(dpkg-deb -f "$runtime" Package)
case $version in
    *-*) pass "package version $version has a Debian revision" ;;
    *) fail "package version $version has no Debian revision" ;;
esac
for pc in zqglusterfs zqhost; do
    pc_version=$(sed -n 's/^Version: *//p' "$libdir/pkgconfig/$pc.pc")
    [ "$pc_version" = "$upstream" ] || fail "$pc.pc says Version $pc_version, the package $upstream"
done
cat >"$work/probe.cmake" <<'EOF'
include(${file})
message("${PACKAGE_VERSION} ${PACKAGE_VERSION_COMPATIBLE}")
EOF
# What find_package(PACKAGE VERSION) answers: "<version> <compatible>".
cmake_accepts() {
    major=${2%%.*}
    cmake -Dfile="$1" -DPACKAGE_FIND_VERSION="$2" -DPACKAGE_FIND_VERSION_MAJOR="$major" -P "$work/probe.cmake" 2>&1
}
major=${upstream%%.*}
next_major=$((major + 1))
minor=$(echo "$upstream" | cut -d. -f2)
for package in zqglusterfs zqhost; do
    file=$libdir/cmake/$package/${package}ConfigVersion.cmake
    # the same version and an older one of the same major: yes; a newer
    # minor or another major: no
    answers="$(cmake_accepts "$file" "$upstream")|$(cmake_accepts "$file" "$major.0")"
    answers="$answers|$(cmake_accepts "$file" "$major.$((minor + 1))")|$(cmake_accepts "$file" "$next_major.0")"
    want="$upstream TRUE|$upstream TRUE|$upstream FALSE|$upstream FALSE"
    [ "$answers" = "$want" ] || fail "$package's CMake version file answers [$answers], want [$want]"
done
dpkg-deb --ctrl-tarfile "$runtime" | tar -xO ./shlibs >"$work/shlibs" 2>/dev/null
for lib in libzqglusterfs libzqhost; do
    soname=$(readelf -d "$libdir/$lib.so.$major" 2>/dev/null | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
    number=${soname##*.so.}
    line="$lib $number $runtime_name (>= $version)"
    grep -qxF "$line" "$work/shlibs" || fail "shlibs lacks [$line]: $(cat "$work/shlibs")"
    [ "$number" = "$major" ] || fail "$soname: SONAME number $number, the CMake packages accept major $major"
    [ "$runtime_name" = "libzqglusterfs$number" ] || fail "the runtime package $runtime_name is not named for SONAME $number"
done
case ", $(dpkg-deb -f "$dev" Depends), " in
    *", $runtime_name (= $version), "*) ;;
    *) fail "the -dev package does not ask for $runtime_name (= $version): $(dpkg-deb -f "$dev" Depends)" ;;
esac
[ "$failed" -eq "$failed_before" ] && pass "versions agree: $version; SONAME $major; shlibs >= $version; CMake same major; pkg-config $upstream"

finish
