#!/usr/bin/env bash
# Prints the system calls one quota status request costs, in one process on the
# status benchmark's tables: strace counts the calls of a run of N requests and
# of a run of N + 1000, and the difference over 1000 leaves out what setting up
# the tables and the application costs. Builds the benchmarks in release mode.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build=${BUILD_DIR:-build/bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDOVECREST_TESTS=OFF -DDOVECREST_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target bench_status_request >/dev/null
program="$build/bench/bench_status_request"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Per system call: the count in a run of the given number of requests.
count() {
  STATUS_REQUESTS=$1 strace -f -c -o "$work/$1" "$program" >/dev/null
  # Rows: % time, seconds, usecs/call, calls, [errors,] syscall.
  awk '(NF == 5 || NF == 6) && $1 ~ /^[0-9.]+$/ && $NF != "total" { print $NF, $4 }' "$work/$1" | sort
}
base=200
count $base >"$work/base.txt"
count $((base + 1000)) >"$work/more.txt"
join -a 2 -e 0 -o 0,1.2,2.2 "$work/base.txt" "$work/more.txt" |
  awk '{ d = ($3 - $2) / 1000; if (d >= 0.05) { printf "%-20s %8.2f\n", $1, d; total += d } }
       END { printf "%-20s %8.2f\n", "per request", total }' | sort -k2 -n -r
