#!/usr/bin/env bash
# Several dovecrestd hosts on one table directory behind nginx (the configuration of
# deploy/nginx-dovecrest.conf, with this run's ports), loaded by wrk with 32 clients
# posting the status page of ALICE while the tarn shell keeps raising ALICE's usage in
# another process. Every answer is compared byte for byte with the page rendered from
# the first one for the usage the answer shows (the remaining amount and the heading's
# minimum follow from it), and that usage must lie between the values before and after
# the run. Then, with the most hosts, one host is killed with SIGKILL and restarted
# during a run, and in another run every host in turn is stopped with SIGTERM (it
# drains) and restarted: the requests that failed in each are counted.
#   scripts/bench_cluster.sh                       # 30 s per run, 1, 2 and 4 hosts
#   DURATION=10 HOSTS="1 2" scripts/bench_cluster.sh
#   BUILD_DIR=build/test NO_BUILD=1 DURATION=4 scripts/bench_cluster.sh   # as the test runs it
# Exit status: 0 when every answer was correct and nothing failed, 1 otherwise, 77 when
# nginx or wrk is missing (the test reports that as skipped).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${NO_BUILD:-0}" != 1 ]; then
  scripts/setup.sh
fi
for tool in nginx wrk curl python3; do
  command -v "$tool" >/dev/null || PATH=$PATH:/usr/sbin command -v "$tool" >/dev/null || {
    echo "bench_cluster: $tool is not installed (scripts/setup.sh installs it); skipped"
    exit 77
  }
done
PATH=$PATH:/usr/sbin
build=${BUILD_DIR:-build/bench}
if [ "${NO_BUILD:-0}" != 1 ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDOVECREST_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target dovecrestd Dovecrest tarn >/dev/null
fi
duration=${DURATION:-30}
clients=${CLIENTS:-32}
host_counts=${HOSTS:-"1 2 4"}
# Updates of ALICE's usage per second (in bursts of 10); 0: no updater.
update_rate=${UPDATE_RATE:-200}
# The first ALICE row: LIMIT_P 500 (its USED_P grows), beside another row leaving 20.
uname=alice
limit=500

work=$(mktemp -d /tmp/dovecrest-bench-cluster-XXXXXX)
chmod 755 "$work"  # nginx workers may run as another user
declare -a host_pid host_port
nginx_pid=""
updater_pid=""
cleanup() {
  [ -n "$updater_pid" ] && kill "$updater_pid" 2>/dev/null && wait "$updater_pid" 2>/dev/null || true
  for i in "${!host_pid[@]}"; do
    [ -n "${host_pid[$i]}" ] && kill -TERM "${host_pid[$i]}" 2>/dev/null && wait "${host_pid[$i]}" 2>/dev/null || true
  done
  [ -n "$nginx_pid" ] && kill -QUIT "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/db" "$work/images" "$work/nginx/logs"
"$build/tarn" --encoding GBK --password KT62WB38 "$work/db" <demo/quota_demo.sql >/dev/null 2>&1
printf '[Setting]\nDBPath=%s/db/\n' "$work" >"$work/Vantrel.ini"

used_now() {
  "$build/tarn" --password KT62WB38 --csv -c \
    "SELECT USED_P FROM \"user\" WHERE \"USER\" = 'ALICE' AND LIMIT_P = $limit" "$work/db" | tail -1 | tr -d '\r"'
}

# Starts host $1 (on port $2, or a free one) and waits until it says it listens.
start_host() {
  local i=$1 port=${2:-0} log="$work/host$1.log" before
  before=$(grep -c 'listening on' "$log" 2>/dev/null || true)
  mkdir -p "$work/tmp$i"
  TMPDIR="$work/tmp$i" "$build/dovecrestd" --port "$port" --config-dir "$work" --extension "$build/Dovecrest.so" \
    --access-log off 2>>"$log" &
  host_pid[$i]=$!
  for _ in $(seq 400); do
    if [ "$(grep -c 'listening on' "$log" 2>/dev/null || true)" -gt "${before:-0}" ]; then
      host_port[$i]=$(grep 'listening on' "$log" | tail -1 | sed 's/.*://')
      return 0
    fi
    kill -0 "${host_pid[$i]}" 2>/dev/null || break
    sleep 0.05
  done
  echo "bench_cluster: host $i did not start: $(tail -3 "$log")" >&2
  exit 1
}

stop_host() {  # $1: host, $2: signal
  kill "-$2" "${host_pid[$1]}" 2>/dev/null || true
  wait "${host_pid[$1]}" 2>/dev/null || true
  host_pid[$1]=""
}

start_nginx() {  # the deployed configuration with this run's hosts and ports
  local nginx_port servers="" parameters
  nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  # The deployed hosts' parameters (passive health checks) for this run's hosts.
  parameters=$(sed -n 's/^    server 127\.0\.0\.1:808[0-9] \(.*\)$/\1/p' deploy/nginx-dovecrest.conf | head -1)
  for i in "${!host_port[@]}"; do
    servers+="    server 127.0.0.1:${host_port[$i]} $parameters\n"
  done
  sed -e '/^    server 127\.0\.0\.1:808[0-9] /d' \
      -e "s#^upstream dovecrest {#upstream dovecrest {\n$servers#" \
      -e "s#listen 80;#listen 127.0.0.1:$nginx_port;#" \
      -e "s#/usr/local/share/dovecrest/images/#$work/images/#" \
      deploy/nginx-dovecrest.conf >"$work/nginx/dovecrest.conf"
  cat >"$work/nginx/nginx.conf" <<NGINX
worker_processes ${NGINX_WORKERS:-1};
error_log $work/nginx/logs/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  include $work/nginx/dovecrest.conf;
}
NGINX
  nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>>"$work/nginx/logs/stderr.log" &
  nginx_pid=$!
  url="http://127.0.0.1:$nginx_port/Dovecrest.dll/Query"
  for _ in $(seq 100); do
    curl -sf -o "$work/reference.html" -d "UNAME=$uname" "$url" && return 0
    sleep 0.05
  done
  echo "bench_cluster: nginx does not answer: $(tail -3 "$work/nginx/logs/error.log")" >&2
  exit 1
}

stop_nginx() {
  kill -QUIT "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
}

start_updater() {
  [ "$update_rate" -gt 0 ] || return 0
  local pause
  pause=$(awk -v r="$update_rate" 'BEGIN { printf "%.3f", 10 / r }')
  (while :; do
     for _ in 1 2 3 4 5 6 7 8 9 10; do
       echo "UPDATE \"user\" SET USED_P = USED_P + 1 WHERE \"USER\" = 'ALICE' AND LIMIT_P = $limit;"
     done
     sleep "$pause"
   done) | "$build/tarn" --password KT62WB38 "$work/db" >/dev/null 2>>"$work/updates.txt" &
  updater_pid=$!
}

stop_updater() {
  [ -n "$updater_pid" ] || return 0
  kill "$updater_pid" 2>/dev/null || true
  wait "$updater_pid" 2>/dev/null || true
  updater_pid=""
  # The shell pipeline's tarn ends with its input.
  sleep 0.2
}

# wrk posts the form and checks every answer against the page rendered for the usage
# it shows: the reference page (taken before the updates) with that row's usage and
# remaining amount and the heading's minimum replaced.
cat >"$work/check.lua" <<LUA
wrk.method = "POST"
wrk.body = "UNAME=$uname"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
local limit = $limit
local cell = "<td bgcolor='#C8EDFF'>"
local heading = "Quota\193\191\206\170"  -- "Quota量为" in GBK
local function row(u) return cell .. limit .. "</td>\n" .. cell .. u .. "</td>\n" .. cell .. (limit - u) .. "</td>" end
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args)
  local f = assert(io.open("$work/reference.html", "rb")); reference = f:read("*a"); f:close()
  local u0 = tonumber(reference:match(cell .. limit .. "</td>\n" .. cell .. "(%-?%d+)</td>"))
  local m0 = tonumber(reference:match(heading .. "(%-?%d+)%("))
  local r = row(u0)
  local h = heading .. m0 .. "("
  local hs = assert(reference:find(h, 1, true))
  local rs = assert(reference:find(r, 1, true))
  p1 = reference:sub(1, hs - 1); p2 = reference:sub(hs + #h, rs - 1); p3 = reference:sub(rs + #r)
  -- The smallest remaining amount of the other rows, when it decides the heading.
  other = (m0 < limit - u0) and m0 or math.huge
  correct = 0; wrong = 0; messages = 0; failed = 0; low = math.huge; high = -math.huge
end
function response(status, headers, body)
  if status ~= 200 then failed = failed + 1; return end
  if body:sub(1, 20) == "Tarn Engine Error # " then messages = messages + 1; return end
  local u = tonumber(body:match(cell .. limit .. "</td>\n" .. cell .. "(%-?%d+)</td>"))
  if u == nil then wrong = wrong + 1; return end
  local m = math.min(other, limit - u)
  if body == p1 .. heading .. m .. "(" .. p2 .. row(u) .. p3 then
    correct = correct + 1
    if u < low then low = u end
    if u > high then high = u end
  else
    wrong = wrong + 1
  end
end
function done(summary, latency, requests)
  local c, w, m, f, lo, hi = 0, 0, 0, 0, math.huge, -math.huge
  for _, t in ipairs(threads) do
    c = c + t:get("correct"); w = w + t:get("wrong"); m = m + t:get("messages"); f = f + t:get("failed")
    lo = math.min(lo, t:get("low")); hi = math.max(hi, t:get("high"))
  end
  local e = summary.errors
  io.write(string.format("answers: %d correct %d wrong %d engine-messages %d non-200\n", c, w, m, f))
  io.write(string.format("socket-errors: %d\n", e.connect + e.read + e.write + e.timeout))
  io.write(string.format("usage-seen: %d %d\n", lo == math.huge and -1 or lo, hi == -math.huge and -1 or hi))
end
LUA

# CPU seconds used so far by the processes given (utime + stime, and cutime + cstime
# of waited children).
cpu_seconds() {
  local ticks=0 pid fields
  for pid in "$@"; do
    fields=$(sed 's/^.*) //' "/proc/$pid/stat" 2>/dev/null) || continue
    ticks=$((ticks + $(echo "$fields" | awk '{print $12 + $13 + $14 + $15}')))
  done
  awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.1f", t / hz }'
}

# One wrk run of $1 seconds into $2, with ALICE's usage before and after it, and the
# CPU time that the hosts, nginx's workers, wrk and the updater spent in it.
run_wrk() {
  local seconds=$1 out=$2 before after hosts_before nginx_before updater_before
  local host_pids nginx_workers
  host_pids=$(for p in "${host_pid[@]}"; do [ -n "$p" ] && echo "$p"; done)
  nginx_workers=$(pgrep -P "$nginx_pid" || true)
  before=$(used_now)
  # shellcheck disable=SC2086
  hosts_before=$(cpu_seconds $host_pids)
  # shellcheck disable=SC2086
  nginx_before=$(cpu_seconds $nginx_workers)
  updater_before=$(cpu_seconds ${updater_pid:-})
  # The shell around wrk reports wrk's CPU time as that of its waited child.
  sh -c 'wrk "$@" >"$0"; read -r stat </proc/$$/stat; echo "$stat" >"$0.stat"' "$out" \
    -t2 -c"$clients" -d"${seconds}s" --timeout 10s -s "$work/check.lua" "$url"
  after=$(used_now)
  echo "bounds: $before $after" >>"$out"
  # shellcheck disable=SC2086
  echo "cpu: $(awk -v a="$(cpu_seconds $host_pids)" -v b="$hosts_before" 'BEGIN { printf "%.1f", a - b }')" \
    "$(awk -v a="$(cpu_seconds $nginx_workers)" -v b="$nginx_before" 'BEGIN { printf "%.1f", a - b }')" \
    "$(sed 's/^.*) //' "$out.stat" | awk -v hz="$(getconf CLK_TCK)" '{ printf "%.1f", ($14 + $15) / hz }')" \
    "$(awk -v a="$(cpu_seconds ${updater_pid:-})" -v b="$updater_before" 'BEGIN { printf "%.1f", a - b }')" >>"$out"
}

# The results of a run: `failures` (wrong pages, engine messages, non-200 answers,
# socket errors, usage outside the run's bounds), `answers`, `rps` and `summary`.
tally() {
  local out=$1 correct wrong messages non200 socket low high before after outside=0
  read -r correct wrong messages non200 < <(grep '^answers:' "$out" | awk '{print $2, $4, $6, $8}')
  socket=$(awk '/^socket-errors:/ {print $2}' "$out")
  read -r low high < <(awk '/^usage-seen:/ {print $2, $3}' "$out")
  read -r before after < <(awk '/^bounds:/ {print $2, $3}' "$out")
  if [ "$correct" -gt 0 ] && { [ "$low" -lt "$before" ] || [ "$high" -gt "$after" ]; }; then outside=1; fi
  failures=$((wrong + messages + non200 + socket + outside))
  answers=$((correct + wrong + messages + non200))
  rps=$(awk '/^Requests\/sec:/ {print $2}' "$out")
  summary="$correct correct, $wrong wrong, $messages engine messages, $non200 non-200, $socket socket errors;"
  summary+=" usage $before -> $after, answers saw $low..$high"
  cpu=$(awk '/^cpu:/ {printf "CPU s: hosts %s, nginx %s, wrk %s, updater %s", $2, $3, $4, $5}' "$out")
}

status=0
echo "dovecrestd cluster: $clients clients posting UNAME=$uname for ${duration}s per run, $(nproc) cores," \
  "updater $update_rate updates/s of ALICE's usage; build $build"
printf '%-6s %12s  %s\n' "hosts" "requests/s" "answers"
max_hosts=0
for n in $host_counts; do
  for i in $(seq "$n"); do start_host "$i"; done
  start_nginx
  start_updater
  run_wrk "$duration" "$work/wrk-$n.txt"
  stop_updater
  tally "$work/wrk-$n.txt"
  printf '%-6s %12s  %s\n' "$n" "$rps" "$summary"
  printf '%-6s %12s  %s of %s available\n' "" "" "$cpu" "$((duration * $(nproc)))"
  [ "$failures" -eq 0 ] || status=1
  stop_nginx
  for i in $(seq "$n"); do stop_host "$i" TERM; done
  host_port=()
  max_hosts=$n
done

# With the most hosts: a host killed and restarted, then a rolling restart.
if [ "${CHAOS:-1}" = 1 ] && [ "$max_hosts" -ge 2 ]; then
  for i in $(seq "$max_hosts"); do start_host "$i"; done
  start_nginx
  start_updater
  chaos_seconds=$((duration > 6 ? duration : 6))
  run_wrk "$chaos_seconds" "$work/wrk-kill.txt" &
  wrk_job=$!
  sleep "$(awk -v d="$chaos_seconds" 'BEGIN { print d / 3 }')"
  stop_host 1 KILL
  start_host 1 "${host_port[1]}"
  wait "$wrk_job"
  tally "$work/wrk-kill.txt"
  echo "SIGKILL of 1 of $max_hosts hosts, then its restart: $failures failed of $answers answers, $rps requests/s ($summary)"
  [ "$failures" -le "${MAX_KILL_FAILURES:-0}" ] || status=1

  # Rolling restart: each host in turn drains (SIGTERM), exits and comes back.
  # After each host is back, longer than nginx's fail_timeout (2 s) before the next, as
  # docs/operations.md says: until then nginx leaves the restarted host out.
  run_wrk "$((chaos_seconds > 3 * max_hosts + 2 ? chaos_seconds : 3 * max_hosts + 2))" "$work/wrk-roll.txt" &
  wrk_job=$!
  sleep 1
  for i in $(seq "$max_hosts"); do
    stop_host "$i" TERM
    start_host "$i" "${host_port[$i]}"
    sleep 2.5
  done
  wait "$wrk_job"
  stop_updater
  tally "$work/wrk-roll.txt"
  echo "rolling restart of all $max_hosts hosts (SIGTERM, drain, restart): $failures failed of $answers answers," \
    "$rps requests/s ($summary)"
  [ "$failures" -eq 0 ] || status=1
  for i in $(seq "$max_hosts"); do
    grep -q 'drained, stopping' "$work/host$i.log" || { echo "bench_cluster: host $i did not drain" >&2; status=1; }
  done
  stop_nginx
fi
[ -f "$work/updates.txt" ] && echo "updater: $(grep -c 'rows affected' "$work/updates.txt" || true) updates of ALICE's usage in all"
if [ "$status" -ne 0 ]; then
  echo "bench_cluster: FAILED (wrong answers or failed requests above)" >&2
  tail -5 "$work/nginx/logs/error.log" >&2 || true
fi
exit "$status"
