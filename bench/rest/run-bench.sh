#!/usr/bin/env bash
# Measures the REST framework against nginx on loopback, in one run, both servers pinned to the
# same cores (SERVER_CPUS, default 0-3) and the clients to others (CLIENT_CPUS, default 4-7):
#   - wrk against a GET operation answering a small {"value": ...} and against nginx serving a
#     static file of the same bytes: requests/s and context switches per request (from
#     /proc/PID/task/*/status), median of three alternations;
#   - a 256 MiB download through the framework and from nginx (MB/s);
#   - a 256 MiB upload through the framework and to nginx's WebDAV PUT (curl -T, same file, same
#     disk: both spool the body to a temporary file and then rename it) (MB/s);
#   - the small-answer rate while 64 connections hold a body they never send, against the rate
#     without them;
#   - the server's resident memory growth during the big transfers.
# The framework's server requires a bearer token, as the program does, and every request to either
# server carries it; a second framework server without a token measures what the check costs: in
# each round the three servers run one after the other, and the token's cost is the median of the
# rounds' with/without ratios of requests/s and of the server's CPU time per request (from
# /proc/PID/stat; steadier than the rate on a busy machine) (ROUNDS, default 5). TOKEN_ONLY=1 stops
# after that comparison.
# Usage: bench/rest/run-bench.sh [BUILD_DIR]   (default: build; needs wrk, nginx and curl)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
server_bin="$build/bench/rest/bench_rest_server"
[ -x "$server_bin" ] || { echo "missing $server_bin: build the benchmarks first" >&2; exit 1; }
for tool in wrk nginx curl taskset; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "missing $tool (scripts/install-deps)" >&2; exit 1; }
done
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

duration="${WRK_DURATION:-5s}"
rounds="${ROUNDS:-5}"
server_cpus="${SERVER_CPUS:-0-3}"
client_cpus="${CLIENT_CPUS:-4-7}"
if [ "$(nproc)" -lt 8 ]; then server_cpus="${SERVER_CPUS:-0-$(($(nproc) - 1))}"; client_cpus="${CLIENT_CPUS:-$server_cpus}"; fi
cpu_count() { local n=0 part; for part in ${1//,/ }; do if [[ $part == *-* ]]; then n=$((n + ${part#*-} - ${part%-*} + 1)); else n=$((n + 1)); fi; done; echo "$n"; }
server_threads="$(cpu_count "$server_cpus")"
threads="${WRK_THREADS:-4}"
connections="${WRK_CONNECTIONS:-64}"
size=$((256 * 1024 * 1024))

tmp="$(mktemp -d "${TMPDIR:-/tmp}/vorn-rest-bench.XXXXXX")"
chmod 755 "$tmp"
server_pid=""
open_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "$open_pid" ] && kill "$open_pid" 2>/dev/null && wait "$open_pid" 2>/dev/null || true
  [ -f "$tmp/nginx.pid" ] && kill "$(cat "$tmp/nginx.pid")" 2>/dev/null || true
  sleep 0.2
  rm -rf "$tmp"
}
trap cleanup EXIT

# A port nobody listens on, from 20000 up.
free_port() {
  local p
  for ((p = ${1:-20000}; p < 60000; p++)); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return; fi
  done
  return 1
}

token="bench-$(head -c 24 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=\n')"
auth="Authorization: Bearer $token"

# --- the framework's servers: with the token, and without one ---
start_server() { # OUT_FILE [env arguments...]: sets started_pid, waits until it is ready
  local out="$1"; shift
  env "$@" taskset -c "$server_cpus" "$server_bin" 0 "$server_threads" >"$out" 2>&1 &
  started_pid=$!
  for _ in $(seq 100); do grep -q '^ready' "$out" 2>/dev/null && break; sleep 0.05; done
}
start_server "$tmp/server.out" VORN_REST_TOKEN="$token"; server_pid=$started_pid
port="$(awk '/^ready/ {print $2}' "$tmp/server.out")"
[ -n "$port" ] || { cat "$tmp/server.out" >&2; exit 1; }
base="http://127.0.0.1:$port/bench/BenchService"
start_server "$tmp/open.out" -u VORN_REST_TOKEN; open_pid=$started_pid
open_port="$(awk '/^ready/ {print $2}' "$tmp/open.out")"
[ -n "$open_port" ] || { cat "$tmp/open.out" >&2; exit 1; }

# --- nginx with its own configuration on a free loopback port ---
mkdir -p "$tmp/www"
curl -sf -H "$auth" "$base/Value" -o "$tmp/www/value.json"
nport="$(free_port 20000)"
cat >"$tmp/nginx.conf" <<CONF
worker_processes $server_threads;
pid $tmp/nginx.pid;
error_log $tmp/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 120;
  keepalive_requests 100000000;
  open_file_cache max=64 inactive=60s;
  client_body_temp_path $tmp/nginx-body;
  proxy_temp_path $tmp/nginx-proxy;
  fastcgi_temp_path $tmp/nginx-fastcgi;
  uwsgi_temp_path $tmp/nginx-uwsgi;
  scgi_temp_path $tmp/nginx-scgi;
  default_type application/json;
  client_max_body_size 0;
  server {
    listen 127.0.0.1:$nport;
    root $tmp/www;
    location /dav/ {
      root $tmp;
      dav_methods PUT;
      create_full_put_path on;
    }
  }
}
CONF
mkdir -p "$tmp/dav" && chmod 1777 "$tmp/dav" # nginx workers may run as another user
taskset -c "$server_cpus" "$nginx_bin" -p "$tmp" -c "$tmp/nginx.conf" 2>"$tmp/nginx-start.log"
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$nport/value.json" -o /dev/null && break; sleep 0.05; done

echo "framework server: $base (pid $server_pid); nginx: http://127.0.0.1:$nport"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); servers on cores $server_cpus, clients on $client_cpus"
echo "answer body ($(stat -c %s "$tmp/www/value.json") bytes): $(tr -d '\n' <"$tmp/www/value.json")"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
mbs() { awk -v b="$1" 'BEGIN { printf "%.0f", b / 1e6 }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Context switches of every thread of the given processes.
switches() {
  local total=0 pid f
  for pid in "$@"; do
    for f in /proc/"$pid"/task/*/status; do
      total=$((total + $(awk '/ctxt_switches/ { s += $2 } END { print s + 0 }' "$f" 2>/dev/null || echo 0)))
    done
  done
  echo "$total"
}
nginx_pids() { local m; m="$(cat "$tmp/nginx.pid")"; echo "$m $(pgrep -P "$m" | tr '\n' ' ')"; }
# CPU time (user and system, in clock ticks) of the given processes.
cpu_ticks() {
  local total=0 pid
  for pid in "$@"; do total=$((total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || echo 0))); done
  echo "$total"
}
tick_us=$((1000000 / $(getconf CLK_TCK)))
# One wrk run: "requests/s switches-per-request server-CPU-microseconds-per-request".
measure() {
  local url="$1"; shift
  local before after cpu_before cpu_after out
  before="$(switches "$@")"
  cpu_before="$(cpu_ticks "$@")"
  out="$(taskset -c "$client_cpus" wrk -t"$threads" -c"$connections" -d"$duration" -H "$auth" "$url")"
  cpu_after="$(cpu_ticks "$@")"
  after="$(switches "$@")"
  awk -v b="$before" -v a="$after" -v cb="$cpu_before" -v ca="$cpu_after" -v us="$tick_us" \
    '/requests in/ { n = $1 } /^Requests\/sec:/ { r = $2 } END { if (n <= 0) n = 1; printf "%s %.3f %.3f\n", r, (a - b) / n, (ca - cb) * us / n }' <<<"$out"
}
rps() { measure "$1" "$server_pid" | cut -d' ' -f1; }

echo
echo "== small answers: wrk -t$threads -c$connections -d$duration, $rounds rounds of token, no token, nginx in turns, medians"
: >"$tmp/rest.runs"; : >"$tmp/open.runs"; : >"$tmp/nginx.runs"; : >"$tmp/token.ratios"; : >"$tmp/token.cpu"
for _ in $(seq "$rounds"); do
  measure "$base/Value" "$server_pid" >>"$tmp/rest.runs"
  measure "http://127.0.0.1:$open_port/bench/BenchService/Value" "$open_pid" >>"$tmp/open.runs"
  # shellcheck disable=SC2046
  measure "http://127.0.0.1:$nport/value.json" $(nginx_pids) >>"$tmp/nginx.runs"
  ratio "$(tail -1 "$tmp/rest.runs" | cut -d' ' -f1)" "$(tail -1 "$tmp/open.runs" | cut -d' ' -f1)" >>"$tmp/token.ratios"
  echo >>"$tmp/token.ratios"
  ratio "$(tail -1 "$tmp/rest.runs" | cut -d' ' -f3)" "$(tail -1 "$tmp/open.runs" | cut -d' ' -f3)" >>"$tmp/token.cpu"
  echo >>"$tmp/token.cpu"
done
rest_rps="$(cut -d' ' -f1 "$tmp/rest.runs" | median)"
open_rps="$(cut -d' ' -f1 "$tmp/open.runs" | median)"
nginx_rps="$(cut -d' ' -f1 "$tmp/nginx.runs" | median)"
rest_cs="$(cut -d' ' -f2 "$tmp/rest.runs" | median)"
nginx_cs="$(cut -d' ' -f2 "$tmp/nginx.runs" | median)"
printf "framework GET Value   %12.0f requests/s   %6s context switches/request   (runs: %s)\n" "$rest_rps" "$rest_cs" "$(cut -d' ' -f1 "$tmp/rest.runs" | tr '\n' ' ')"
printf "framework, no token   %12.0f requests/s   (runs: %s)\n" "$open_rps" "$(cut -d' ' -f1 "$tmp/open.runs" | tr '\n' ' ')"
printf "nginx static file     %12.0f requests/s   %6s context switches/request   (runs: %s)\n" "$nginx_rps" "$nginx_cs" "$(cut -d' ' -f1 "$tmp/nginx.runs" | tr '\n' ' ')"
small_ratio="$(ratio "$rest_rps" "$nginx_rps")"
echo "ratio framework/nginx  $small_ratio   (target >= 0.9; switches/request target <= 1)"
token_ratio="$(median <"$tmp/token.ratios")"
echo "ratio with/without token, per round: $(tr '\n' ' ' <"$tmp/token.ratios")"
echo "ratio with/without token $token_ratio (median of the rounds)   token cost $(awk -v r="$token_ratio" 'BEGIN { printf "%.1f%%", (1 - r) * 100 }')   (target <= 5%)"
token_cpu="$(median <"$tmp/token.cpu")"
printf "server CPU per request: %s us with the token, %s us without (medians)\n" "$(cut -d' ' -f3 "$tmp/rest.runs" | median)" "$(cut -d' ' -f3 "$tmp/open.runs" | median)"
echo "CPU per request with/without token, per round: $(tr '\n' ' ' <"$tmp/token.cpu")"
echo "CPU per request with/without token $token_cpu (median of the rounds)   token cost $(awk -v r="$token_cpu" 'BEGIN { printf "%.1f%%", (r - 1) * 100 }')   (target <= 5%)"
kill "$open_pid" 2>/dev/null && wait "$open_pid" 2>/dev/null || true
open_pid=""
[ "${TOKEN_ONLY:-0}" = 1 ] && exit 0

echo
echo "== small answers while 64 connections announce an upload body and send nothing"
slow_fds=()
for _ in $(seq 64); do
  exec {fd}<>"/dev/tcp/127.0.0.1/$port"
  printf 'POST /bench/BenchService/Upload?afile=%s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\n%s\r\nContent-Length: 1000000000\r\n\r\n' \
    "$tmp/slow.bin" "$port" "$auth" >&"$fd"
  slow_fds+=("$fd")
done
sleep 0.5
slow_rps="$(rps "$base/Value")"
for fd in "${slow_fds[@]}"; do exec {fd}>&-; done
printf "framework GET Value   %12.0f requests/s (64 silent bodies held)\n" "$slow_rps"
slow_ratio="$(ratio "$slow_rps" "$rest_rps")"
echo "ratio held/free        $slow_ratio   (target >= 0.8)"

# --- big transfers ---
head -c "$size" /dev/urandom >"$tmp/www/big.bin"
cat "$tmp/www/big.bin" >/dev/null # in the page cache for every reader
rss_before_kb="$(awk '/^VmRSS/ {print $2}' "/proc/$server_pid/status")"
echo 5 >"/proc/$server_pid/clear_refs" 2>/dev/null || true # resets the peak

best() { sort -g | tail -1; }
echo
echo "== 256 MiB download (best of 3, curl to /dev/null)"
rest_dl="$(for _ in 1 2 3; do curl -s -o /dev/null -w '%{speed_download}\n' -H "$auth" -H 'Content-Type: application/json' \
  --data "{\"afile\":\"$tmp/www/big.bin\"}" "$base/Download"; done | best)"
nginx_dl="$(for _ in 1 2 3; do curl -s -o /dev/null -w '%{speed_download}\n' "http://127.0.0.1:$nport/big.bin"; done | best)"
printf "framework Download    %8s MB/s\n" "$(mbs "$rest_dl")"
printf "nginx static file     %8s MB/s\n" "$(mbs "$nginx_dl")"
dl_ratio="$(ratio "$rest_dl" "$nginx_dl")"
echo "ratio framework/nginx  $dl_ratio   (target >= 1.0)"

# Both uploads with curl -T: the framework's raw-body POST, and nginx's WebDAV PUT.
upload_speed() { taskset -c "$client_cpus" curl -sf -o /dev/null -w '%{speed_upload}\n' -H "$auth" "$@"; }
echo
echo "== 256 MiB upload to $tmp (best of 3, curl -T on both)"
rest_ul="$(for _ in 1 2 3; do rm -f "$tmp/up.bin"; upload_speed -T "$tmp/www/big.bin" -X POST \
  -H 'Content-Type: application/octet-stream' "$base/Upload?afile=$tmp/up.bin"; done | best)"
cmp -s "$tmp/up.bin" "$tmp/www/big.bin" || { echo "the uploaded file differs" >&2; exit 1; }
nginx_ul="$(for _ in 1 2 3; do rm -f "$tmp/dav/up.bin"; upload_speed -T "$tmp/www/big.bin" "http://127.0.0.1:$nport/dav/up.bin"; done | best)"
printf "framework Upload      %8s MB/s\n" "$(mbs "$rest_ul")"
printf "nginx WebDAV PUT      %8s MB/s\n" "$(mbs "$nginx_ul")"
ul_ratio="$(ratio "$rest_ul" "$nginx_ul")"
echo "ratio framework/nginx  $ul_ratio   (target >= 1.0)"

peak_kb="$(awk '/^VmHWM/ {print $2}' "/proc/$server_pid/status")"
growth_mib="$(awk -v a="$peak_kb" -v b="$rss_before_kb" 'BEGIN { printf "%.1f", (a - b) / 1024 }')"
echo
echo "== server memory: resident $((rss_before_kb / 1024)) MiB before the big transfers, peak $((peak_kb / 1024)) MiB during them"
echo "growth $growth_mib MiB   (target < 32 MiB)"

# --- the file service on the same files ---
file_bin="$build/bench/files/bench_file_server"
if [ -x "$file_bin" ]; then
  taskset -c "$server_cpus" "$file_bin" 0 >"$tmp/files.out" 2>&1 &
  files_pid=$!
  for _ in $(seq 100); do grep -q '^ready' "$tmp/files.out" 2>/dev/null && break; sleep 0.05; done
  fport="$(awk '/^ready/ {print $2}' "$tmp/files.out")"
  [ -n "$fport" ] || { cat "$tmp/files.out" >&2; exit 1; }
  fbase="http://127.0.0.1:$fport/demo/FileService"
  frss_before_kb="$(awk '/^VmRSS/ {print $2}' "/proc/$files_pid/status")"
  echo
  echo "== file service DownloadFile of 256 MiB (best of 3) against nginx above"
  fs_dl="$(for _ in 1 2 3; do curl -s -o /dev/null -w '%{speed_download}\n' -H 'Content-Type: application/json' \
    --data "{\"afile\":\"$tmp/www/big.bin\"}" "$fbase/DownloadFile"; done | best)"
  printf "DownloadFile          %8s MB/s\n" "$(mbs "$fs_dl")"
  echo "ratio DownloadFile/nginx  $(ratio "$fs_dl" "$nginx_dl")   (target >= 0.8)"

  fs_upload_once() {
    rm -f "$tmp/fs-up.bin"
    local s e answer
    s=$(date +%s.%N)
    exec 3<>"/dev/tcp/127.0.0.1/$fport"
    printf 'POST /demo/FileService/Uploadfile?afile=%s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nContent-Type: application/octet-stream\r\nContent-Length: %s\r\nConnection: close\r\n\r\n' \
      "$tmp/fs-up.bin" "$fport" "$size" >&3
    cat "$tmp/www/big.bin" >&3
    answer="$(cat <&3)"
    exec 3>&-
    e=$(date +%s.%N)
    case "$answer" in *'"value": true'*) ;; *) echo "upload failed: $answer" >&2; return 1 ;; esac
    awk -v s="$s" -v e="$e" -v n="$size" 'BEGIN { printf "%.0f\n", n / (e - s) }'
  }
  echo
  echo "== file service Uploadfile of 256 MiB (best of 3) against nginx WebDAV PUT above"
  fs_ul="$(for _ in 1 2 3; do fs_upload_once; done | best)"
  cmp -s "$tmp/fs-up.bin" "$tmp/www/big.bin" || { echo "the uploaded file differs" >&2; exit 1; }
  printf "Uploadfile            %8s MB/s\n" "$(mbs "$fs_ul")"
  echo "ratio Uploadfile/nginx   $(ratio "$fs_ul" "$nginx_ul")   (target >= 1.0)"
  fpeak_kb="$(awk '/^VmHWM/ {print $2}' "/proc/$files_pid/status")"
  echo "file server resident $((frss_before_kb / 1024)) MiB before, peak $((fpeak_kb / 1024)) MiB:" \
    "growth $(awk -v a="$fpeak_kb" -v b="$frss_before_kb" 'BEGIN { printf "%.1f", (a - b) / 1024 }') MiB   (target < 32 MiB)"
  kill "$files_pid" 2>/dev/null && wait "$files_pid" 2>/dev/null || true
fi
