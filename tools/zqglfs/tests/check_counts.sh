# shellcheck shell=sh disable=SC2154 # check_name comes from the sourcing script
# Sourced by the zqglfs shell tests: `check DESCRIPTION STATUS` counts one
# check (STATUS 0 passes, any other fails and prints the description);
# `summary` prints the count under the test's name, which the test sets in
# check_name first, and is true only when no check failed.
passed=0
failed=0
check() {
    if [ "$2" = 0 ]; then
        passed=$((passed + 1))
    else
        echo "FAIL: $1" >&2
        failed=$((failed + 1))
    fi
}
summary() {
    echo "$check_name: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
