#!/usr/bin/env bash
# GetFiles recursive over generated trees of 10,000 and 100,000 files against
#   find DIR -type f -printf '%s %T@ %A@ %C@\n'
# on the same tree: entries/s of each, their ratio, how the cost grows from 10k to 100k, and the
# server's peak resident memory growth while it answers (a fresh server per tree size).
# The walk alone (bench_file_walk) is measured too, without HTTP and the JSON answer.
# Usage: bench/files/run-getfiles-bench.sh [BUILD_DIR]   (needs curl)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
server_bin="$build/bench/files/bench_file_server"
[ -x "$server_bin" ] || { echo "missing $server_bin: build the benchmarks first" >&2; exit 1; }

tmp="$(mktemp -d "${TMPDIR:-/tmp}/vorn-getfiles-bench.XXXXXX")"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

start_server() {
  "$server_bin" 0 "$@" >"$tmp/server.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do grep -q '^ready' "$tmp/server.out" 2>/dev/null && break; sleep 0.05; done
  port="$(awk '/^ready/ {print $2}' "$tmp/server.out")"
  [ -n "$port" ] || { cat "$tmp/server.out" >&2; exit 1; }
}
stop_server() {
  kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

# A tree of N files: folders of 100 files, 10 folders per level.
make_tree() {
  local dir="$1" n="$2" f=0 d=0
  mkdir -p "$dir"
  while [ "$f" -lt "$n" ]; do
    local sub="$dir/l$((d / 100))/m$((d / 10 % 10))/d$((d % 10))"
    mkdir -p "$sub"
    (cd "$sub" && seq -f "file%03g.txt" 0 99 | xargs touch)
    f=$((f + 100))
    d=$((d + 1))
  done
}

now() { date +%s.%N; }
best_time() { sort -g | head -1; }
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"

get_files() {
  curl -sf -o "$2" -H 'Content-Type: application/json' \
    --data "{\"apath\":\"$1\",\"amask\":\"\",\"recurse\":true}" "http://127.0.0.1:$port/demo/FileService/GetFiles"
}

rss_kib() { awk -v k="$2" '$1 == k":" {print $2}' "/proc/$1/status"; }
# The process's processor time so far (all its threads, ended ones too), in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

run() {
  local label="$1"; shift
  printf "\n== %s\n" "$label"
  printf "%8s %10s %12s %12s %12s %8s %14s %12s %12s\n" files "find s" "GetFiles s" "find /s" "GetFiles /s" ratio "RSS growth MiB" "answer MiB" "server CPU s"
  local prev=""
  for n in 10000 100000; do
    local dir="$tmp/tree$n"
    [ -d "$dir" ] || make_tree "$dir" "$n"
    # A fresh server per size: its peak resident size less what it held before the first request.
    start_server "$@"
    local base
    base="$(rss_kib "$server_pid" VmRSS)"
    find "$dir" -type f >/dev/null # warm the caches
    local tf tg
    tf="$(for _ in 1 2 3; do s=$(now); find "$dir" -type f -printf '%s %T@ %A@ %C@\n' >/dev/null; e=$(now); awk -v s="$s" -v e="$e" 'BEGIN{print e-s}'; done | best_time)"
    # Timed answers go to /dev/null as find's output does (writing 85 MB to a file costs the client
    # more than the server's part); one more answer is kept and checked.
    local c0 c1
    c0="$(cpu_ticks "$server_pid")"
    tg="$(for _ in 1 2 3; do s=$(now); get_files "$dir" /dev/null; e=$(now); awk -v s="$s" -v e="$e" 'BEGIN{print e-s}'; done | best_time)"
    c1="$(cpu_ticks "$server_pid")"
    get_files "$dir" "$tmp/answer.json"
    local count peak
    count="$(grep -c '"Fullfn"' "$tmp/answer.json")"
    [ "$count" = "$n" ] || { echo "GetFiles listed $count of $n files" >&2; exit 1; }
    peak="$(rss_kib "$server_pid" VmHWM)"
    # server CPU s: the server's processor time per answer, mean of the three timed ones.
    awk -v n="$n" -v f="$tf" -v g="$tg" -v b="$base" -v p="$peak" -v a="$(stat -c %s "$tmp/answer.json")" \
      -v c="$((c1 - c0))" -v hz="$(getconf CLK_TCK)" \
      'BEGIN { printf "%8d %10.3f %12.3f %12.0f %12.0f %7.1fx %14.0f %12.1f %12.3f\n", n, f, g, n / f, n / g, g / f, (p - b) / 1024, a / 1048576, c / hz / 3 }'
    if [ -n "$prev" ]; then
      awk -v a="$prev" -v b="$tg" 'BEGIN { printf "GetFiles time 100k/10k: %.1f (10 is linear)\n", b / a }'
    fi
    prev="$tg"
    stop_server
  done
}

run "GetFiles recursive, logging below Info (the logger not connected)"
run "GetFiles recursive, logging at Info to a logging server that is not there" "tcp://127.0.0.1:9"

# The walk on its own (no HTTP, no JSON answer) against find on the 100k tree.
walk_bin="$build/bench/files/bench_file_walk"
if [ -x "$walk_bin" ]; then
  printf "\n== the walk without HTTP and JSON, 100000 files\n"
  tf="$(for _ in 1 2 3; do s=$(now); find "$tmp/tree100000" -type f -printf '%s %T@ %A@ %C@\n' >/dev/null; e=$(now); awk -v s="$s" -v e="$e" 'BEGIN{print e-s}'; done | best_time)"
  awk -v f="$tf" 'BEGIN { printf "find:                  100000 entries  %8.3f s  %10.0f entries/s\n", f, 100000 / f }'
  "$walk_bin" "$tmp/tree100000"
fi
