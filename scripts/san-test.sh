#!/usr/bin/env bash
# Runs one test of a sanitizer tree (TVO_SANITIZE) and fails it on any sanitizer report.
# The reports of every process of the test (the test itself, the programs it starts, its
# death-test children; also those that run as a user of their own under ipcns-run, and
# those whose standard error the test keeps to itself) go to a folder of this run that
# anyone may write to; afterwards they are printed into the test's output.
set -u
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d /tmp/tvo-san.XXXXXX) || exit 1
chmod 1777 "$dir"
trap 'rm -rf "$dir"' EXIT

add() { # add <current options> <more>: joins with ":"
  if [ -n "$1" ]; then printf '%s:%s' "$1" "$2"; else printf '%s' "$2"; fi
}
# Options a test sets for itself (ENVIRONMENT) come first; the report folder is always ours.
export ASAN_OPTIONS=$(add "${ASAN_OPTIONS:-}" "check_initialization_order=1:strict_init_order=1:log_path=$dir/asan")
export UBSAN_OPTIONS=$(add "${UBSAN_OPTIONS:-}" "print_stacktrace=1:log_path=$dir/ubsan")
export LSAN_OPTIONS=$(add "${LSAN_OPTIONS:-}" "suppressions=$here/lsan.supp:print_suppressions=0:log_path=$dir/lsan")
export TSAN_OPTIONS=$(add "${TSAN_OPTIONS:-}" "second_deadlock_stack=1:suppressions=$here/tsan.supp:log_path=$dir/tsan")

"$@"
rc=$?

found=0
for f in "$dir"/*; do
  [ -e "$f" ] || continue
  found=1
  echo "---- sanitizer report ${f##*/} ----" >&2
  cat "$f" >&2
done
if [ "$found" = 1 ] && [ "$rc" = 0 ]; then
  echo "san-test: the test passed, but a process of it reported the findings above" >&2
  rc=1
fi
exit "$rc"
