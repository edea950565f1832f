#!/usr/bin/env bash
# What the idle program costs: starts the program as a user would (no client, and no logging server
# unless one listens on 7337), lets it settle, then reports over a span (10 s by default) its
# wake-ups per second, summed over its threads (each context switch of a thread ends one sleep or
# one time slice), and its CPU time as a share of one core, both from /proc. Per thread as well.
#
#   bench/app/run-idle-bench.sh [build-folder] [seconds]
#
# Targets: at most 10 wake-ups a second and under 0.2% of a core.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-build}"
span="${2:-10}"
case "$build" in /*) ;; *) build="$here/$build" ;; esac
program="$build/app/VornServerDemo"
[ -x "$program" ] || { echo "no program at $program: build first" >&2; exit 1; }

export LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen
"$program" >/dev/null 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
sleep 3
kill -0 "$pid" 2>/dev/null || { echo "the program ended at start-up (ports 2002 or 5420 taken?)" >&2; exit 1; }

# One line per thread: tid name switches cpu-ns
sample() {
  local t
  for t in /proc/"$pid"/task/*; do
    [ -r "$t/status" ] || continue
    awk -v tid="${t##*/}" -v name="$(tr ' ' '_' <"$t/comm" 2>/dev/null)" -v cpu="$(cut -d' ' -f1 "$t/schedstat" 2>/dev/null)" \
      '/^voluntary_ctxt_switches|^nonvoluntary_ctxt_switches/ { n += $2 } END { print tid, name, n, cpu }' "$t/status"
  done
}

# Connections of the program (a logging server, clients of other programs on the fixed ports).
connections() { ss -tnpH state established 2>/dev/null | grep -c "pid=$pid," || true; }

before="$(sample)"
seen=0
for ((s = 0; s < span; s++)); do
  sleep 1
  c="$(connections)"
  ((c > seen)) && seen=$c
done
after="$(sample)"

echo "idle VornServerDemo (pid $pid) over $span s, at most $seen connection(s) open:"
awk -v span="$span" '
  NR == FNR { sw[$1] = $3; cpu[$1] = $4; next }
  {
    dsw = $3 - (($1 in sw) ? sw[$1] : 0); dcpu = $4 - (($1 in cpu) ? cpu[$1] : 0)
    if (dsw > 0 || dcpu > 0)
      printf "  thread %-7s %-16s %7.1f wake-ups/s %8.4f%% of a core\n", $1, $2, dsw / span, dcpu / (span * 1e7)
    else
      quiet++
    tsw += dsw; tcpu += dcpu; threads++
  }
  END {
    printf "  %d of %d threads never woke\n", quiet, threads
    printf "total: %.1f wake-ups/s, %.4f%% of a core (targets: at most 10/s, under 0.2%%)\n", tsw / span, tcpu / (span * 1e7)
  }' <(echo "$before") <(echo "$after")
