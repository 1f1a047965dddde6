#!/usr/bin/env bash
# Throughput and memory of vorn-host proxy on loopback, judged by the module
# against --bypass, printed as the ratios of the performance table.
#
# The clients are bench/load_generator.c (kept-alive connections, one thread
# each, every connection from a loopback address of its own spread over
# 127.0.0.0/8, since the proxy keeps a client on one worker by its address)
# and the upstream is bench/sink.c, which reads and drops the bodies. Each
# client uploads one file as a multipart form again and again for ROUND_SECONDS.
# Every file is approved in the dispatch database first, so the module runs
# its whole decision (multipart parse, fingerprint digests, database query)
# and allows it: both modes forward the same bytes to the same upstream. The
# default policy of `vorn-host init` applies, audit records included
# (AUDIT=off turns the policy's log_report switch off).
#
# The proxies run on the cores PROXY_CPUS, the load generator and the sink on
# LOAD_CPUS (taskset). The single-core MD5 rate is measured on the first
# proxy core in the same run, before and after the rounds and after each
# round of 16 MiB uploads. Judged and bypassed rounds alternate, each ratio
# is taken from adjacent measurements and the median of ROUNDS is printed.
#
# With TLS=on (the default) two interception figures follow, on an HTTPS
# sink (Python's asyncio with ssl) whose certificate comes from a test CA the
# proxy trusts ([tls] upstream_ca_file), with curl as the client: new TLS
# connections per second through an intercepting proxy (a cached leaf; one
# curl, a new tunnel per request) against the same tunnels relayed blind
# with --bypass; and judged 16 MiB uploads over HTTPS (intercepted) against
# judged ones over HTTP (the HTTP figure against the C sink), for each of
# TLS_WORKERS.
#
# With TRANSPARENT=on (the default; needs root, ip and nft, else one line
# says it was skipped) judged 16 MiB and 1 KiB uploads through the
# transparent mode follow, against the same through the forward proxy, both
# in a network namespace of the bench's own with the rules in place (one
# sink's port redirected, loopback included; the other sink's left alone for
# the forward proxy), so that both pay the same connection tracking; rounds
# alternate.
# The load generator's absolute-form target names the original destination,
# which a redirected connection accepts as it would an origin-form one.
#
# Usage: bench/proxy_bench.sh [BUILD_DIR]   (default: build; measure a Release build)
# Environment: PROXY_CPUS (0-5), LOAD_CPUS (6-11), ROUNDS (3), ROUND_SECONDS (2),
#              CONNECTIONS (8; 32 with 4 workers), AUDIT (on),
#              TLS (on), TLS_CONNECTIONS (300), TLS_WORKERS ("1 4"), TLS_UPLOADS (3), TRANSPARENT (on)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
vorn_host=$build/host/vorn_host/vorn-host
load_generator=$build/bench/vorn_load_generator
sink=$build/bench/vorn_sink
md5_rate=$build/bench/md5_rate
proxy_cpus=${PROXY_CPUS:-0-5}
load_cpus=${LOAD_CPUS:-6-11}
rounds=${ROUNDS:-3}
seconds=${ROUND_SECONDS:-2}
connections=${CONNECTIONS:-8}
audit=${AUDIT:-on}
tls=${TLS:-on}
tls_connections=${TLS_CONNECTIONS:-300}
tls_workers_list=${TLS_WORKERS:-1 4}
tls_uploads=${TLS_UPLOADS:-3}
transparent=${TRANSPARENT:-on}
for program in "$vorn_host" "$load_generator" "$sink" "$md5_rate"; do
  [ -x "$program" ] || { echo "proxy_bench: no $program (build the project first)" >&2; exit 1; }
done
command -v taskset >/dev/null || { echo "proxy_bench: taskset (util-linux) is needed" >&2; exit 1; }
first_proxy_cpu=${proxy_cpus%%[-,]*}

bench_name=proxy_bench
source bench/bench_common.sh

# awk does the arithmetic: calc 'EXPRESSION' [NAME=VALUE...]
calc() {
  local expression=$1 variables=()
  shift
  for assignment in "$@"; do variables+=(-v "$assignment"); done
  awk "${variables[@]}" "BEGIN { printf \"%.6f\", $expression }"
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.6f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# A status field of a process in MiB: status_mib PID VmRSS|VmHWM
status_mib() { awk -v field="$2:" '$1 == field { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }

"$vorn_host" init "$work/root" >/dev/null
for size in 1K 64K 1M 16M 60M; do
  head -c "$(numfmt --from=iec "$size")" /dev/urandom >"$work/upload_$size.bin"
done
"$vorn_host" approve "$work"/upload_*.bin --root "$work/root" >/dev/null
if [ "$audit" = off ]; then
  sed -i 's/"net_protection.web_upload.log_report.enabled": true/"net_protection.web_upload.log_report.enabled": false/' \
    "$work/root/base/policy.json"
  grep -q '"net_protection.web_upload.log_report.enabled": false' "$work/root/base/policy.json" ||
    { echo "proxy_bench: cannot switch the audit records off in $work/root/base/policy.json" >&2; exit 1; }
fi

taskset -c "$load_cpus" "$sink" "$work/upstream.port" &
pids+=($!)
upstream_port=$(await_line "$work/upstream.port" 'port [0-9]+' | cut -d' ' -f2)

# Starts a proxy on the proxy cores: start_proxy NAME WORKERS judged|bypassed
# [OPTION...]; sets port[NAME] and pid[NAME]. A proxy given netns[NAME] runs
# in that network namespace, and its rounds go to upstream[NAME] there.
declare -A port pid netns upstream
start_proxy() {
  local name=$1 workers=$2 mode=$3 bypass=() inside=()
  shift 3
  [ "$mode" = bypassed ] && bypass=(--bypass)
  [ -n "${netns[$name]:-}" ] && inside=(ip netns exec "${netns[$name]}")
  "${inside[@]}" taskset -c "$proxy_cpus" "$vorn_host" proxy --root "$work/root" --listen 127.0.0.1:0 --workers "$workers" \
    "${bypass[@]}" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  pid[$name]=$!
  pids+=($!)
  port[$name]=$(await_line "$work/$name.out" 'listening on 127\.0\.0\.1:[0-9]+' | sed 's/.*://')
}
stop_proxy() {
  kill "${pid[$1]}"
  wait "${pid[$1]}" 2>/dev/null || true
}

# One round against proxy NAME: prints requests per second.
run_round() {
  local name=$1 size=$2 clients=$3 requests=${4:-0} result inside=()
  [ -n "${netns[$name]:-}" ] && inside=(ip netns exec "${netns[$name]}")
  result=$("${inside[@]}" taskset -c "$load_cpus" "$load_generator" "${port[$name]}" \
    "${upstream[$name]:-$upstream_port}" "$work/upload_$size.bin" "$clients" "$seconds" "$requests") ||
    { echo "proxy_bench: round against $name failed: $result" >&2; exit 1; }
  read -r _ answered _ elapsed _ _ <<<"$result"
  calc 'n / s' n="$answered" s="$elapsed"
}

md5_before=$(taskset -c "$first_proxy_cpu" "$md5_rate" | cut -d' ' -f2)

start_proxy judged1 1 judged
start_proxy bypassed1 1 bypassed
start_proxy judged4 4 judged
start_proxy bypassed4 4 bypassed

# case: file size, workers, connections
cases=("64K 1 $connections" "1M 1 $connections" "16M 1 $connections" "16M 4 $((connections * 4))")
declare -A rates ratios
for round in $(seq 1 "$rounds"); do
  order=(judged bypassed)
  [ $((round % 2)) = 0 ] && order=(bypassed judged)
  for entry in "${cases[@]}"; do
    read -r size workers clients <<<"$entry"
    for mode in "${order[@]}"; do
      rates[$size.$workers.$mode]=$(run_round "$mode$workers" "$size" "$clients")
    done
    key=$size.$workers
    ratios[$key]+="$(calc 'j / b' j="${rates[$key.judged]}" b="${rates[$key.bypassed]}") "
    # The machine's speed drifts: each judged 16 MiB figure meets an MD5 rate measured next to it.
    if [ "$size" = 16M ]; then
      md5_round=$(taskset -c "$first_proxy_cpu" "$md5_rate" | cut -d' ' -f2)
      ratios[$key.md5]+="$(calc 'r * 16777216 / 1e6 / w / m' r="${rates[$key.judged]}" w="$workers" m="$md5_round") "
    fi
    rates[$key.judged.all]+="${rates[$key.judged]} "
    rates[$key.bypassed.all]+="${rates[$key.bypassed]} "
  done
done
for name in judged1 bypassed1 judged4 bypassed4; do stop_proxy "$name"; done

md5_after=$(taskset -c "$first_proxy_cpu" "$md5_rate" | cut -d' ' -f2)
md5=$(calc '(a + b) / 2' a="$md5_before" b="$md5_after")

# Peak memory of a fresh proxy taking one 60 MiB upload: the policy forbids
# files above 50 MiB, so the judged proxy answers 403.
declare -A peak
for mode in judged bypassed; do
  start_proxy "peak$mode" 1 "$mode"
  taskset -c "$load_cpus" "$load_generator" "${port[peak$mode]}" "$upstream_port" "$work/upload_60M.bin" 1 60 1     >/dev/null || true
  peak[$mode]=$(status_mib "${pid[peak$mode]}" VmHWM)
  stop_proxy "peak$mode"
done

# Memory a judging proxy of 4 workers keeps after a burst of 16 MiB uploads
# on 32 connections, per worker, over what it held before.
start_proxy burst 4 judged
run_round burst 1M 4 1 >/dev/null
rss_before=$(status_mib "${pid[burst]}" VmRSS)
run_round burst 16M $((connections * 4)) 2 >/dev/null
sleep 1
rss_after=$(status_mib "${pid[burst]}" VmRSS)
stop_proxy burst

echo "proxy on cores $proxy_cpus, load on $load_cpus; $rounds interleaved rounds of ${seconds}s; audit records $audit"
echo "single-core MD5: $md5_before / $md5_after MB/s"
printf '%-6s %-8s %-12s %14s %14s\n' file workers connections "judged MB/s" "bypassed MB/s"
for entry in "${cases[@]}"; do
  read -r size workers clients <<<"$entry"
  key=$size.$workers
  mib=$(numfmt --from=iec "$size")
  # shellcheck disable=SC2086
  printf '%-6s %-8s %-12s %14.1f %14.1f\n' "$size" "$workers" "$clients" \
    "$(calc 'r * m / 1e6' r="$(median ${rates[$key.judged.all]})" m="$mib")" \
    "$(calc 'r * m / 1e6' r="$(median ${rates[$key.bypassed.all]})" m="$mib")"
done
echo
printf '%-58s %8s %8s\n' case measured target
# shellcheck disable=SC2086
printf '%-58s %8.2f %8s\n' "64 KiB approved, judged / bypassed, 1 worker" "$(median ${ratios[64K.1]})" ">= 0.8"
# shellcheck disable=SC2086
printf '%-58s %8.2f %8s\n' "1 MiB approved, judged / bypassed, 1 worker" "$(median ${ratios[1M.1]})" ">= 0.5"
# A judging worker hashes one upload at a time: its ceiling.
# shellcheck disable=SC2086
printf '%-58s %8.2f\n' "  its ceiling, MD5 rate / bypassed MB/s" \
  "$(calc 'm / (r * 1048576 / 1e6)' m="$md5" r="$(median ${rates[1M.1.bypassed.all]})")"
# shellcheck disable=SC2086
printf '%-58s %8.2f %8s\n' "16 MiB approved, judged MB/s / MD5 rate, 1 worker" "$(median ${ratios[16M.1.md5]})" ">= 0.9"
# shellcheck disable=SC2086
printf '%-58s %8.2f %8s\n' "16 MiB approved, 4 workers, per worker / MD5 rate" "$(median ${ratios[16M.4.md5]})" \
  ">= 0.85"
printf '%-58s %8.2f %8s\n' "peak memory, one 60 MiB upload, judged / bypassed" \
  "$(calc 'j / b' j="${peak[judged]}" b="${peak[bypassed]}")" "<= 1.2"
printf '%-58s %8.1f %8s\n' "MiB kept after a burst, per judging thread" \
  "$(calc '(a - b) / 4' a="$rss_after" b="$rss_before")" "<= 2"
echo "(peak MiB judged ${peak[judged]}, bypassed ${peak[bypassed]}; burst RSS $rss_before -> $rss_after MiB)"

transparent_bench() {
  local ns=vorn-bench-$$ redirected_port forward_port
  ip netns add "$ns"
  trap 'ip netns del '"$ns"' 2>/dev/null; cleanup' EXIT
  ip netns exec "$ns" ip link set lo up
  # Two sinks: the transparent proxy's behind the redirected port, the
  # forward proxy's on a port the rules leave alone.
  for sink_name in redirected forward; do
    ip netns exec "$ns" taskset -c "$load_cpus" "$sink" "$work/ns-$sink_name.port" &
    pids+=($!)
  done
  redirected_port=$(await_line "$work/ns-redirected.port" 'port [0-9]+' | cut -d' ' -f2)
  forward_port=$(await_line "$work/ns-forward.port" 'port [0-9]+' | cut -d' ' -f2)
  sed -i -e "s|^;transparent_ports=.*|transparent_ports=$redirected_port|" \
    -e "s|^;transparent_loopback=.*|transparent_loopback=redirect|" "$work/root/framework.ini"
  ip netns exec "$ns" "$vorn_host" transparent --install --root "$work/root" >/dev/null
  ip netns exec "$ns" taskset -c "$proxy_cpus" "$vorn_host" proxy --transparent --root "$work/root" \
    >"$work/transparent.out" 2>"$work/transparent.err" &
  pid[transparent]=$!
  pids+=($!)
  await_line "$work/transparent.out" 'listening on 127\.0\.0\.1:[0-9]+' >/dev/null
  netns[transparent]=$ns
  port[transparent]=$redirected_port
  upstream[transparent]=$redirected_port
  netns[forward]=$ns
  upstream[forward]=$forward_port
  start_proxy forward 1 judged
  declare -A transparent_ratios
  for round in $(seq 1 "$rounds"); do
    order=(forward transparent)
    [ $((round % 2)) = 0 ] && order=(transparent forward)
    for size in 16M 1K; do
      for name in "${order[@]}"; do rates[$size.$name]=$(run_round "$name" "$size" "$connections"); done
      transparent_ratios[$size]+="$(calc 't / f' t="${rates[$size.transparent]}" f="${rates[$size.forward]}") "
      rates[$size.transparent.all]+="${rates[$size.transparent]} "
      rates[$size.forward.all]+="${rates[$size.forward]} "
    done
  done
  stop_proxy forward
  stop_proxy transparent
  echo
  echo "judged uploads through the transparent mode against the forward proxy (1 worker, $connections connections):"
  for size in 16M 1K; do
    # shellcheck disable=SC2086
    printf '%-6s transparent %8.1f requests/s, forward %8.1f requests/s\n' "$size" \
      "$(median ${rates[$size.transparent.all]})" "$(median ${rates[$size.forward.all]})"
  done
  # shellcheck disable=SC2086
  printf '%-58s %8.2f %8s\n' "16 MiB approved, transparent / forward" "$(median ${transparent_ratios[16M]})" ">= 0.95"
  # shellcheck disable=SC2086
  printf '%-58s %8.2f %8s\n' "1 KiB approved, transparent / forward" "$(median ${transparent_ratios[1K]})" ">= 0.95"
}

if [ "$transparent" = on ]; then
  if [ "$(id -u)" = 0 ] && command -v ip >/dev/null && command -v nft >/dev/null; then
    transparent_bench
  else
    echo
    echo "transparent mode: skipped (needs root, ip and nft)"
  fi
fi

[ "$tls" = off ] && exit 0

# The HTTPS sink's certificate, for 127.0.0.1, from a test CA of its own
# that the proxy trusts; clients trust the root's CA.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/origin-ca.key" \
  -out "$work/origin-ca.pem" -days 2 -subj "/CN=bench origin CA" 2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/origin.key" \
  -out "$work/origin.csr" -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$work/origin.ext"
openssl x509 -req -in "$work/origin.csr" -CA "$work/origin-ca.pem" -CAkey "$work/origin-ca.key" -CAcreateserial \
  -days 2 -extfile "$work/origin.ext" -out "$work/origin.pem" 2>/dev/null
sed -i "s|^upstream_ca_file=.*|upstream_ca_file=$work/origin-ca.pem|" "$work/root/framework.ini"
"$vorn_host" ca --root "$work/root" --export "$work/ca.pem" >/dev/null
# The HTTPS upstream (bench/asyncio_sink.py over TLS).
taskset -c "$load_cpus" python3 bench/asyncio_sink.py "$work/tls-upstream.port" "$work/origin.pem" "$work/origin.key" &
pids+=($!)
tls_port=$(await_line "$work/tls-upstream.port" 'port [0-9]+' | cut -d' ' -f2)

# TLS_CONNECTIONS requests of one curl through proxy NAME, each on a new
# tunnel (Connection: close), trusting CA; prints tunnels per second.
tunnel_rate() {
  local name=$1 ca=$2 start end bad
  start=$(date +%s.%N)
  taskset -c "$load_cpus" curl -sS --noproxy '' --proxy "http://127.0.0.1:${port[$name]}" --cacert "$ca" \
    -H 'Connection: close' -o /dev/null -w '%{http_code}\n' "https://127.0.0.1:$tls_port/page[1-$tls_connections]" \
    >"$work/codes.tunnels" 2>&1
  end=$(date +%s.%N)
  bad=$(grep -v -c -x 200 "$work/codes.tunnels" || true)
  [ "$bad" = 0 ] || { echo "proxy_bench: $bad tunnels not answered 200" >&2; sort "$work/codes.tunnels" | uniq -c >&2; exit 1; }
  calc 'n / (e - s)' n="$tls_connections" s="$start" e="$end"
}

# CONNECTIONS curl clients through proxy NAME, each uploading the 16 MiB file
# TLS_UPLOADS times to URL, curl taking the further arguments; prints MB/s.
curl_round() {
  local name=$1 url=$2 start end curls=() bad
  shift 2
  rm -f "$work"/codes.*
  start=$(date +%s.%N)
  for client in $(seq 1 "$connections"); do
    taskset -c "$load_cpus" curl -sS --noproxy '' --proxy "http://127.0.0.1:${port[$name]}" \
      --interface "127.0.0.$((10 + client))" "$@" -o /dev/null -w '%{http_code}\n' \
      -F "file=@$work/upload_16M.bin" "$url/upload[1-$tls_uploads]" >"$work/codes.$client" 2>&1 &
    curls+=($!)
  done
  wait "${curls[@]}" || true
  end=$(date +%s.%N)
  bad=$(cat "$work"/codes.* | grep -v -c -x 200 || true)
  [ "$bad" = 0 ] || { echo "proxy_bench: $bad uploads not answered 200" >&2; sort "$work"/codes.* | uniq -c >&2; exit 1; }
  calc 'c * u * 16.777216 / (e - s)' c="$connections" u="$tls_uploads" s="$start" e="$end"
}

echo
echo "new TLS tunnels per second ($tls_connections in a row, one worker):"
start_proxy relayed 1 bypassed --connect-ports "$tls_port"
relayed=$(tunnel_rate relayed "$work/origin-ca.pem")
stop_proxy relayed
start_proxy intercepted 1 bypassed --intercept-tls --connect-ports "$tls_port"
intercepted=$(tunnel_rate intercepted "$work/ca.pem")
stop_proxy intercepted
printf '%-38s %10.1f\n' "relayed blind (--bypass)" "$relayed" "intercepted, cached leaf (--bypass)" "$intercepted"

echo
echo "judged 16 MiB uploads, HTTPS intercepted against HTTP ($connections curl clients x $tls_uploads):"
printf '%-8s %10s %10s %8s\n' workers "HTTP MB/s" "HTTPS MB/s" ratio
for workers in $tls_workers_list; do
  start_proxy "tls$workers" "$workers" judged --intercept-tls --connect-ports "$tls_port"
  http=$(curl_round "tls$workers" "http://127.0.0.1:$upstream_port")
  https=$(curl_round "tls$workers" "https://127.0.0.1:$tls_port" --cacert "$work/ca.pem")
  stop_proxy "tls$workers"
  printf '%-8s %10.1f %10.1f %8.2f\n' "$workers" "$http" "$https" "$(calc 'h / p' h="$https" p="$http")"
done
