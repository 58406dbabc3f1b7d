#!/bin/sh
# The built manual page zqglfs(8): man -l renders it without a groff
# warning, and it names every command that zqglfs --help lists. Exit 77
# (skipped) where man is not installed.
#
# Usage: man_test.sh PATH_TO_ZQGLFS PATH_TO_ZQGLFS.8.gz
set -u
zqglfs=$1
page=$2
if ! command -v man >/dev/null 2>&1; then
    echo "zqglfs_man: man is not installed; skipped"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check_name=zqglfs_man
# shellcheck source=tools/zqglfs/tests/check_counts.sh
. "$(dirname "$0")/check_counts.sh"

[ -s "$page" ]
check "the page was built: $page" $?
MANWIDTH=100 man --warnings -l "$page" >"$work/page.txt" 2>"$work/warnings.txt"
check "man -l exits 0" $?
[ ! -s "$work/warnings.txt" ]
check "no warnings: $(cat "$work/warnings.txt")" $?
for heading in NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS "EXIT STATUS" "JSON OUTPUT" FILES; do
    grep -q "^$heading\$" "$work/page.txt"
    check "section $heading" $?
done

# The commands as --help lists them: each group, then each of its commands.
subcommands() {
    "$zqglfs" "$@" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }'
}
count=0
for group in $(subcommands); do
    leaves=$(subcommands "$group")
    [ -n "$leaves" ] || leaves="-"
    for leaf in $leaves; do
        name=$group
        [ "$leaf" = "-" ] || name="$group $leaf"
        grep -q "^ *zqglfs $name\\b" "$work/page.txt"
        check "command '$name' in the page" $?
        count=$((count + 1))
    done
done
[ "$count" -ge 20 ]
check "the page was checked for every command ($count)" $?
grep -q "zqglfs.schema.json" "$work/page.txt"
check "the page names the schema" $?

summary
