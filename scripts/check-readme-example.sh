#!/bin/sh
# The README's "Using the library" code block is examples/using_library.cpp,
# byte for byte: the block follows the marker line
# "<!-- examples/using_library.cpp -->" and ends at the next "```" line.
# Usage: scripts/check-readme-example.sh [SOURCE_DIR]. Exit 0 when identical.
set -u
dir=${1:-$(dirname "$0")/..}
readme=$dir/README.md
example=$dir/examples/using_library.cpp
[ -f "$readme" ] && [ -f "$example" ] || { echo "check-readme-example: missing $readme or $example" >&2; exit 2; }

block=$(mktemp)
trap 'rm -f "$block"' EXIT
awk '
    /^<!-- examples\/using_library.cpp -->$/ { marker = 1; next }
    marker && !inside && /^```cpp$/ { inside = 1; found = 1; next }
    inside && /^```$/ { exit }
    inside { print }
    END { if (!found) exit 3 }
' "$readme" >"$block"
case $? in
    0) ;;
    *) echo "check-readme-example: no \`\`\`cpp block after the marker in $readme" >&2; exit 1 ;;
esac
if ! diff -u "$example" "$block"; then
    echo "check-readme-example: README.md's example differs from examples/using_library.cpp" >&2
    exit 1
fi
echo "check-readme-example: README.md quotes examples/using_library.cpp"
