#!/bin/sh
# zqreg(8) as built: man renders it without a warning (as lintian checks
# man pages), and the rendered page holds every line of `zqreg --help` and
# every value of `zqreg keys`.
#
# Usage: man_page_test.sh ZQREG PAGE.8.gz
set -u
if [ $# -ne 2 ]; then
    echo "usage: $0 ZQREG PAGE.8.gz" >&2
    exit 2
fi
zqreg=$1
page=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "man_page_test: FAIL: $*" >&2
    failed=1
}

[ -s "$page" ] || {
    echo "man_page_test: FAIL: no page at $page (build the zqreg_man target)" >&2
    exit 1
}

LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" >/dev/null 2>"$work/warnings"
[ -s "$work/warnings" ] && fail "man reports: $(cat "$work/warnings")"

# Wide enough that nothing is filled or hyphenated; then one line of words.
normal() { tr -s ' \t\n' '   ' | sed 's/^ //; s/ $//'; }
LC_ALL=C MANWIDTH=1000 man -l "$page" 2>/dev/null | col -b | normal >"$work/page"
grep -q 'SYNOPSIS' "$work/page" || fail "the page has no SYNOPSIS: $(head -c 300 "$work/page")"

"$zqreg" --help | sed 's/^usage: //; s/^\([A-Z][A-Za-z ]*\):$/#\1/' >"$work/help"
while IFS= read -r line; do
    case $line in
        '#'*) line=$(echo "${line#\#}" | tr 'a-z' 'A-Z') ;;  # a heading, as the page shows it
    esac
    wanted=$(printf '%s\n' "$line" | normal)
    [ -z "$wanted" ] && continue
    grep -qF -- "$wanted" "$work/page" || fail "the page lacks the help line: $wanted"
done <"$work/help"

"$zqreg" keys | cut -f1,2 | tr '\t' '/' >"$work/keys"
[ -s "$work/keys" ] || fail "zqreg keys printed nothing"
while IFS= read -r key; do
    grep -qF -- "$key" "$work/page" || fail "the page lacks the registry value $key"
done <"$work/keys"

[ "$failed" -eq 0 ] && echo "man_page_test: zqreg(8) renders and holds all of --help and keys"
exit "$failed"
