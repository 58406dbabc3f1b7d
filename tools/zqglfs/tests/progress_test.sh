#!/bin/sh
# The progress display of a long operation: shown in a real pseudo-terminal
# (script(1)) and with --progress, absent when standard error is a pipe.
# The operation is a dry-run volume creation on a machine without glusterd:
# the library logs its steps and its failure, which is what is shown.
#
# Usage: progress_test.sh PATH_TO_ZQGLFS
set -u
zqglfs=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A private registry and log, in a directory only we may write.
chmod 700 "$work"
export ZQHOST_REGISTRY_PATH="$work/registry.db" ZQHOST_LOG_DIR="$work/log"

check_name=zqglfs_progress
# shellcheck source=tools/zqglfs/tests/check_counts.sh
. "$(dirname "$0")/check_counts.sh"
step='^\[ *[0-9]+\.[0-9][0-9]s \+ *[0-9]+\.[0-9][0-9]s\] .*glfs_admin::'
create="volume create v --bricks node1:/ws/disk1/v node2:/ws/disk1/v node3:/ws/disk1/v"

# 1. In a pseudo-terminal: the steps with their times, then the one error.
script -qec "'$zqglfs' --dry-run $create" /dev/null </dev/null >"$work/pty" 2>&1
tr -d '\r' <"$work/pty" >"$work/pty.txt"
grep -Eq "$step" "$work/pty.txt"
check "steps shown on a terminal: $(cat "$work/pty.txt")" $?
tail -n 1 "$work/pty.txt" | grep -q '^zqglfs: '
check "the error line comes last on a terminal" $?

# 2. Standard error a pipe: the error line only.
"$zqglfs" --dry-run $create >"$work/out" 2>"$work/err"
check "exit status 1 for the failed creation" $(($? != 1))
[ "$(wc -l <"$work/err")" -eq 1 ] && grep -q '^zqglfs: ' "$work/err"
check "no steps without a terminal: $(cat "$work/err")" $?

# 3. --progress without a terminal: the steps again.
"$zqglfs" --progress --dry-run $create >"$work/out" 2>"$work/err"
grep -Eq "$step" "$work/err"
check "steps shown with --progress: $(cat "$work/err")" $?

# 4. A query shows no steps even on a terminal.
script -qec "'$zqglfs' volume list" /dev/null </dev/null >"$work/pty2" 2>&1
! grep -Eq '^\[ *[0-9]+\.[0-9][0-9]s' "$work/pty2"
check "no steps for a query: $(cat "$work/pty2")" $?

summary
