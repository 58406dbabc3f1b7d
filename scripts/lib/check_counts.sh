# shellcheck shell=sh disable=SC2154 # check_name comes from the sourcing script
# Sourced by the check scripts (check-consumer.sh, check-packages-lintian.sh):
# counts the checks that pass and fail, each reported on a line of its own
# under the script's name, which the script sets in check_name first.
passed=0
failed=0
pass() {
    echo "$check_name: ok: $1"
    passed=$((passed + 1))
}
fail() {
    echo "$check_name: FAIL: $1" >&2
    failed=$((failed + 1))
}
# The closing count; true only when no check failed.
summary() {
    echo "$check_name: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
# Runs a command with its output in a log that is shown only on failure.
quietly() {
    log=$1
    shift
    if "$@" >"$log" 2>&1; then return 0; fi
    cat "$log" >&2
    return 1
}
