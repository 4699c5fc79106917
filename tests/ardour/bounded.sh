#!/bin/sh
# Runs a command for at most SECONDS. A command still running then has the backtraces of all its
# threads written to standard output (gdb) and is killed; the script then exits with 124. Otherwise
# it exits with the command's own status.
#   bounded.sh SECONDS COMMAND [ARGUMENT...]
seconds="$1"
shift
"$@" &
child=$!
if ! timeout "$seconds" tail --pid="$child" -f /dev/null; then
    echo "== still running after $seconds s; its threads: =="
    gdb -p "$child" -batch -ex "thread apply all bt" 2>&1 || true
    kill -KILL "$child" 2>/dev/null
    wait "$child"
    exit 124
fi
wait "$child"
