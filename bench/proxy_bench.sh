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
# and allows it: both modes forward the same bytes to the same upstream.
# One case sends a 64 KiB JSON API body instead (records of short strings
# and numbers, no file in it): the module reads it by its bytes and finds
# no file; judged rounds of it also alternate with rounds on a root whose
# SniffBodies is 0, which prints what reading the body costs. The
# default policy of `vorn-host init` applies, audit records included
# (AUDIT=off turns the policy's log_report switch off).
#
# The proxies run on the cores PROXY_CPUS, the load generator and the sink on
# LOAD_CPUS (taskset). The single-core MD5 rate is measured on the first
# proxy core in the same run, before and after the rounds and after each
# round of 16 MiB uploads. Judged and bypassed rounds alternate, each ratio
# is taken from adjacent measurements and the median of ROUNDS is printed.
#
# With TLS=on (the default) the interception figures follow, against the
# same C sink over TLS (its certificate from a test CA the proxy trusts,
# [tls] upstream_ca_file) and the same load generator, whose connections
# then open a CONNECT tunnel each and speak TLS inside: judged 1 KiB and
# 16 MiB uploads inside intercepted tunnels against the same over plain
# HTTP (kept-alive connections), for 1 KiB with one worker and for 16 MiB
# with each of TLS_WORKERS, each worker with TLS_CONNECTION_THREADS
# event-loop threads (--connection-threads; 1 for a build without it); and, with curl as the client (one curl, a new
# tunnel per request, a cached leaf), new TLS tunnels per second
# intercepted against the same relayed blind.
#
# With PEERS=on (the default; skipped with a line when squid is missing)
# the same load meets Squid (Debian's squid-openssl) on the cores
# PEER_CPUS (0-7), the load generator and a sink of their own on
# PEER_LOAD_CPUS (8-14): page views per second
# per core used (the CPU time of every process of the proxy over the
# round) by vorn-host judging with PEER_WORKERS (8) workers against Squid
# forwarding with 8 workers, and new intercepted tunnels per second against
# Squid's ssl-bump (one Squid worker, one vorn-host worker). The latency of
# page views and 1 KiB uploads on 64 connections (p99 / p50) is measured
# on the same cores, judged with 4 workers.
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
#              TLS (on), TLS_CONNECTIONS (300), TLS_WORKERS ("1 4"), TLS_CONNECTION_THREADS (2),
#              PEERS (on), PEER_CPUS (0-7), PEER_LOAD_CPUS (8-14), PEER_WORKERS (8),
#              VORN_HOST (BUILD_DIR's vorn-host: another build's, to measure it with the same load),
#              TLS_UPLOADS (3), TRANSPARENT (on)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
bench_name=proxy_bench
source bench/bench_programs.sh
proxy_cpus=${PROXY_CPUS:-0-5}
load_cpus=${LOAD_CPUS:-6-11}
rounds=${ROUNDS:-3}
seconds=${ROUND_SECONDS:-2}
connections=${CONNECTIONS:-8}
audit=${AUDIT:-on}
tls=${TLS:-on}
tls_connections=${TLS_CONNECTIONS:-300}
tls_workers_list=${TLS_WORKERS:-1 4}
tls_threads=()
[ "${TLS_CONNECTION_THREADS:-2}" = 1 ] || tls_threads=(--connection-threads "${TLS_CONNECTION_THREADS:-2}")
peers=${PEERS:-on}
peer_cpus=${PEER_CPUS:-0-7}
peer_load_cpus=${PEER_LOAD_CPUS:-8-14}
peer_workers=${PEER_WORKERS:-8}
tls_uploads=${TLS_UPLOADS:-3}
transparent=${TRANSPARENT:-on}
require_programs "$vorn_host" "$load_generator" "$sink" "$md5_rate"
require_command taskset util-linux
first_proxy_cpu=${proxy_cpus%%[-,]*}

source bench/bench_common.sh
source bench/proxy_rounds.sh

"$vorn_host" init "$work/root" >/dev/null
for size in 1K 64K 1M 16M 60M; do
  head -c "$(numfmt --from=iec "$size")" /dev/urandom >"$work/upload_$size.bin"
done
"$vorn_host" approve "$work"/upload_*.bin --root "$work/root" >/dev/null
python3 -c '
import json, sys
items, size = [], 0
while size < 65536:
    items.append({"id": len(items), "name": "customer record", "email": "someone@example.test", "tags": ["a", "b"], "active": True})
    size += 100
sys.stdout.write(json.dumps({"items": items}, separators=(",", ":")))' >"$work/upload_json64K.bin"
if [ "$audit" = off ]; then
  sed -i 's/"net_protection.web_upload.log_report.enabled": true/"net_protection.web_upload.log_report.enabled": false/' \
    "$work/root/base/policy.json"
  grep -q '"net_protection.web_upload.log_report.enabled": false' "$work/root/base/policy.json" ||
    { echo "proxy_bench: cannot switch the audit records off in $work/root/base/policy.json" >&2; exit 1; }
fi

taskset -c "$load_cpus" "$sink" "$work/upstream.port" &
pids+=($!)
upstream_port=$(await_line "$work/upstream.port" 'port [0-9]+' | cut -d' ' -f2)

md5_before=$(taskset -c "$first_proxy_cpu" "$md5_rate" | cut -d' ' -f2)

start_proxy judged1 1 judged
start_proxy bypassed1 1 bypassed
start_proxy judged4 4 judged
start_proxy bypassed4 4 bypassed

# case: file size, workers, connections
cases=("64K 1 $connections" "json64K 1 $connections" "1M 1 $connections" "16M 1 $connections" "16M 4 $((connections * 4))")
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

# What waiting for the audit record's commit costs: judged 1 MiB rounds on
# a root whose answers wait for their record (the default [audit] wait_ms)
# alternate with rounds on a copy whose answers do not (wait_ms = 0), and
# on a copy that syncs each commit to the disk ([audit] durability = full).
for variant in nowait fullsync; do
  cp -a "$work/root" "$work/root-$variant"
  rm -f "$work/root-$variant"/audit.db*
  root_of[wait$variant]=$work/root-$variant
done
printf '\n[audit]\nwait_ms=0\n' >>"$work/root-nowait/framework.ini"
printf '\n[audit]\ndurability=full\n' >>"$work/root-fullsync/framework.ini"
start_proxy waitdefault 1 judged
start_proxy waitnowait 1 judged
start_proxy waitfullsync 1 judged
declare -A waits
for round in $(seq 1 "$rounds"); do
  for variant in default nowait fullsync; do
    waits[$variant]=$(run_round "wait$variant" 1M "$connections")
  done
  waits[ratio]+="$(calc 'w / n' w="${waits[default]}" n="${waits[nowait]}") "
  waits[fullratio]+="$(calc 'w / n' w="${waits[fullsync]}" n="${waits[nowait]}") "
  waits[default.all]+="${waits[default]} "
  waits[nowait.all]+="${waits[nowait]} "
done
for variant in default nowait fullsync; do stop_proxy "wait$variant"; done

# What reading bodies by their bytes costs the judged proxy: judged rounds
# of the JSON API body on the root as it is alternate with rounds on a copy
# whose [Extraction] SniffBodies is 0 (the body is then never read).
cp -a "$work/root" "$work/root-nosniff"
rm -f "$work/root-nosniff"/audit.db*
mkdir -p "$work/root-nosniff/base/vorn"
printf '[Extraction]\nSniffBodies=0\n' >>"$work/root-nosniff/base/vorn/VornWebFlowOutFileCtrl_Webmail.ini"
root_of[sniffoff]=$work/root-nosniff
start_proxy sniffon 1 judged
start_proxy sniffoff 1 judged
declare -A sniffs
for round in $(seq 1 "$rounds"); do
  for variant in on off; do sniffs[$variant]=$(run_round "sniff$variant" json64K "$connections"); done
  sniffs[ratio]+="$(calc 'a / b' a="${sniffs[on]}" b="${sniffs[off]}") "
done
for variant in on off; do stop_proxy "sniff$variant"; done

# Memory a judging proxy of 4 workers keeps after a burst of 16 MiB uploads
# on 32 connections, per worker, over what it held before. The warm-up
# reaches every thread over as many connections as the burst: a thread's
# first upload gives it its malloc arena and its libmagic state, which it
# keeps for its life, and 4 connections left some threads of some workers
# without one (about 5 MiB per worker then "kept").
start_proxy burst 4 judged
run_round burst 1M $((connections * 4)) 1 >/dev/null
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
  mib=$(stat -c %s "$work/upload_$size.bin")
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
printf '%-58s %8.2f %8s\n' "64 KiB JSON API body (no file), judged / bypassed, 1 worker" "$(median ${ratios[json64K.1]})" ">= 0.95"
# shellcheck disable=SC2086
printf '%-58s %8.2f\n' "  the same judged, bodies read / SniffBodies=0" "$(median ${sniffs[ratio]})"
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
# shellcheck disable=SC2086
printf '%-58s %8.3f %8s\n' "1 MiB judged, answers wait for the record / do not" "$(median ${waits[ratio]})" ">= 0.95"
# shellcheck disable=SC2086
printf '%-58s %8.3f\n' "  the same with durability = full / do not" "$(median ${waits[fullratio]})"
# shellcheck disable=SC2086
echo "(1 MiB judged req/s: waiting $(median ${waits[default.all]}), not waiting $(median ${waits[nowait.all]}))"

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

# CPU time so far of processes and their children (Squid's kids), in
# seconds: cpu_seconds PID...
clock_ticks=$(getconf CLK_TCK)
cpu_seconds() {
  local all=("$@") process children
  for process in "$@"; do
    mapfile -t children < <(ps -o pid= --ppid "$process")
    all+=("${children[@]}")
  done
  for process in "${all[@]}"; do cat "/proc/${process// /}/stat" 2>/dev/null; done |
    awk -v hz="$clock_ticks" '{ t += $14 + $15 } END { printf "%.3f", t / hz }'
}

# One round of the load generator on cores CPUS against the proxy on PORT:
# load_round CPUS PORT UPSTREAM_PORT FILE|- CLIENTS PID...; prints
# "requests/s p50_ms p99_ms cores_used", the cores used by the processes
# PID... (and their children) over the round. BENCH_TUNNEL_CA passes on.
load_round() {
  local cpus=$1 proxy_port=$2 upstream=$3 file=$4 clients=$5 result before after start end
  shift 5
  before=$(cpu_seconds "$@")
  start=$(date +%s.%N)
  result=$(taskset -c "$cpus" "$load_generator" "$proxy_port" "$upstream" "$file" "$clients" "$seconds") ||
    { echo "proxy_bench: round against port $proxy_port failed: $result" >&2; exit 1; }
  end=$(date +%s.%N)
  after=$(cpu_seconds "$@")
  read -r _ answered _ elapsed _ _ _ p50 _ p99 <<<"$result"
  echo "$(calc 'n / s' n="$answered" s="$elapsed") $p50 $p99 $(calc '(a - b) / (e - s)' a="$after" b="$before" e="$end" s="$start")"
}

# The median of field N (1-4) of load_round lines: field N LINE...
field() {
  local n=$1
  shift
  # shellcheck disable=SC2046
  median $(printf '%s\n' "$@" | awk -v n="$n" '{ print $n }')
}

print_row() { printf '%-62s %10.2f %8s\n' "$1" "$2" "$3"; }

# The MD5 ceiling of the judged 1 MiB uploads above: judged / min(bypassed, MD5 rate).
# shellcheck disable=SC2086
judged_1m=$(calc 'r * 1048576 / 1e6' r="$(median ${rates[1M.1.judged.all]})")
# shellcheck disable=SC2086
bypassed_1m=$(calc 'r * 1048576 / 1e6' r="$(median ${rates[1M.1.bypassed.all]})")
print_row "1 MiB approved, judged / min(bypassed, MD5 rate), 1 worker" \
  "$(calc 'j / (b < m ? b : m)' j="$judged_1m" b="$bypassed_1m" m="$md5")" ">= 0.9"

head -c 1024 /dev/urandom >"$work/upload_1K.bin"
"$vorn_host" approve "$work/upload_1K.bin" --root "$work/root" >/dev/null
# The rows on the peer cores have a sink of their own, on the load's cores.
taskset -c "$peer_load_cpus" "$sink" "$work/peer-upstream.port" &
pids+=($!)
peer_upstream_port=$(await_line "$work/peer-upstream.port" 'port [0-9]+' | cut -d' ' -f2)

# Latency of small requests on 64 connections, judged with 4 workers.
cpus=$peer_cpus start_proxy latency 4 judged
declare -A small
for round in $(seq 1 "$rounds"); do
  for file in - upload_1K.bin; do
    path=$file
    [ "$file" = - ] || path=$work/$file
    small[$file]+="$(load_round "$peer_load_cpus" "${port[latency]}" "$peer_upstream_port" "$path" 64 "${pid[latency]}")"$'\n'
  done
done
stop_proxy latency
echo
echo "small requests, 64 connections, judged, 4 workers (proxy on $peer_cpus, load on $peer_load_cpus):"
printf '%-12s %10s %10s %10s %8s\n' request "req/s" "p50 ms" "p99 ms" "p99/p50"
for file in - upload_1K.bin; do
  mapfile -t lines < <(printf '%s' "${small[$file]}")
  name=$([ "$file" = - ] && echo GET || echo "1 KiB POST")
  printf '%-12s %10.0f %10.3f %10.3f %8.2f\n' "$name" "$(field 1 "${lines[@]}")" "$(field 2 "${lines[@]}")" \
    "$(field 3 "${lines[@]}")" "$(calc 'b / a' a="$(field 2 "${lines[@]}")" b="$(field 3 "${lines[@]}")")"
done

if [ "$tls" = on ]; then
  # The TLS sink's certificate, for 127.0.0.1, from a test CA of its own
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
  taskset -c "$load_cpus" "$sink" "$work/tls-upstream.port" "$work/origin.pem" "$work/origin.key" &
  pids+=($!)
  tls_port=$(await_line "$work/tls-upstream.port" 'port [0-9]+' | cut -d' ' -f2)

  # Judged uploads of FILE inside intercepted tunnels against the same over
  # plain HTTP, interleaved: tls_ratio WORKERS FILE CLIENTS; sets the
  # medians of requests per second, http and https.
  tls_ratio() {
    local workers=$1 file=$2 clients=$3 plain=() tunnelled=()
    start_proxy "tls$workers" "$workers" judged --intercept-tls --connect-ports "$tls_port" "${tls_threads[@]}"
    for round in $(seq 1 "$rounds"); do
      plain+=("$(load_round "$load_cpus" "${port[tls$workers]}" "$upstream_port" "$file" "$clients" "${pid[tls$workers]}")")
      tunnelled+=("$(BENCH_TUNNEL_CA=$work/ca.pem load_round "$load_cpus" "${port[tls$workers]}" "$tls_port" "$file" \
        "$clients" "${pid[tls$workers]}")")
    done
    stop_proxy "tls$workers"
    http=$(field 1 "${plain[@]}")
    https=$(field 1 "${tunnelled[@]}")
  }
  echo
  echo "judged uploads inside intercepted TLS tunnels against plain HTTP, kept alive (${tls_threads[*]:-one connection thread}):"
  printf '%-22s %8s %12s %12s %8s\n' upload workers "HTTP" "HTTPS" ratio
  tls_ratio 1 "$work/upload_1K.bin" "$connections"
  printf '%-22s %8s %12.0f %12.0f %8.2f\n' "1 KiB (req/s)" 1 "$http" "$https" "$(calc 'h / p' h="$https" p="$http")"
  ratio_1k=$(calc 'h / p' h="$https" p="$http")
  for workers in $tls_workers_list; do
    clients=$connections
    [ "$workers" = 1 ] || clients=$((connections * 4))
    tls_ratio "$workers" "$work/upload_16M.bin" "$clients"
    http=$(calc 'r * 16.777216' r="$http")
    https=$(calc 'r * 16.777216' r="$https")
    printf '%-22s %8s %12.1f %12.1f %8.2f\n' "16 MiB (MB/s)" "$workers" "$http" "$https" "$(calc 'h / p' h="$https" p="$http")"
    [ "$workers" = 1 ] && ratio_16m=$(calc 'h / p' h="$https" p="$http")
  done

  # TLS_CONNECTIONS requests of one curl through the proxy on PORT, each on
  # a new tunnel (Connection: close), trusting CA; prints tunnels per second.
  tunnel_rate() {
    local proxy_port=$1 ca=$2 start end bad
    start=$(date +%s.%N)
    taskset -c "$load_cpus" curl -sS --noproxy '' --proxy "http://127.0.0.1:$proxy_port" --cacert "$ca" \
      -H 'Connection: close' -o /dev/null -w '%{http_code}\n' "https://127.0.0.1:$tls_port/page[1-$tls_connections]" \
      >"$work/codes.tunnels" 2>&1
    end=$(date +%s.%N)
    bad=$(grep -v -c -x 200 "$work/codes.tunnels" || true)
    [ "$bad" = 0 ] || { echo "proxy_bench: $bad tunnels not answered 200" >&2; sort "$work/codes.tunnels" | uniq -c >&2; exit 1; }
    calc 'n / (e - s)' n="$tls_connections" s="$start" e="$end"
  }
  echo
  echo "new TLS tunnels per second ($tls_connections in a row, one worker):"
  start_proxy relayed 1 bypassed --connect-ports "$tls_port"
  relayed=$(tunnel_rate "${port[relayed]}" "$work/origin-ca.pem")
  stop_proxy relayed
  start_proxy intercepted 1 bypassed --intercept-tls --connect-ports "$tls_port"
  intercepted=$(tunnel_rate "${port[intercepted]}" "$work/ca.pem")
  stop_proxy intercepted
  printf '%-38s %10.1f\n' "relayed blind (--bypass)" "$relayed" "intercepted, cached leaf (--bypass)" "$intercepted"
fi

if [ "$peers" = on ] && ! command -v squid >/dev/null; then
  echo "proxy_bench: squid is not installed (scripts/setup-deps.sh): no figures against Squid" >&2
  peers=off
fi
if [ "$peers" = on ]; then
  # Squid started by root runs as its build's default user, which must read
  # its directory.
  squid_user=$(squid -v | grep -o -- '--with-default-user=[A-Za-z0-9_-]*' | cut -d= -f2)
  squid_user=${squid_user:-nobody}
  chmod 755 "$work"
  # Starts Squid NAME with WORKERS workers on the peer cores, the lines of
  # standard input added to its configuration; sets port[NAME], pid[NAME].
  start_squid() {
    local name=$1 workers=$2 dir=$work/squid-$1
    mkdir -p "$dir"
    port[$name]=$(free_port)
    {
      cat
      cat <<CONF
workers $workers
acl loopback src 127.0.0.0/8
acl to_loopback dst 127.0.0.0/8
http_access deny !to_loopback
http_access allow loopback
http_access deny all
cache deny all
cache_mem 0
pid_filename $dir/squid.pid
cache_log $dir/cache.log
access_log none
coredump_dir $dir
visible_hostname vorn-proxy-bench
shutdown_lifetime 1 seconds
max_filedescriptors 16384
dns_nameservers 127.0.0.1
pinger_enable off
icp_port 0
CONF
    } | sed "s|@PORT@|${port[$name]}|" >"$dir/squid.conf"
    [ "$(id -u)" -eq 0 ] && chown -R "$squid_user" "$dir"
    taskset -c "$peer_cpus" squid --foreground -f "$dir/squid.conf" -n "vornproxybench$name$$" &
    pid[$name]=$!
    pids+=($!)
    for _ in $(seq 1 200); do
      [ "$(cat "$dir/cache.log" 2>/dev/null | grep -c 'Accepting .*HTTP Socket connections')" -ge "$workers" ] && return 0
      sleep 0.05
    done
    echo "proxy_bench: Squid $name did not start:" >&2
    cat "$dir/cache.log" >&2
    exit 1
  }

  start_squid forward 8 <<<'http_port 127.0.0.1:@PORT@'
  cpus=$peer_cpus start_proxy perCore "$peer_workers" judged
  declare -A views
  for round in $(seq 1 "$rounds"); do
    for name in forward perCore; do
      views[$name]+="$(load_round "$peer_load_cpus" "${port[$name]}" "$peer_upstream_port" - 64 "${pid[$name]}")"$'\n'
    done
  done
  stop_proxy perCore
  stop_proxy forward
  echo
  echo "page views, 64 connections, on cores $peer_cpus (load on $peer_load_cpus):"
  printf '%-40s %10s %10s %12s %8s\n' proxy "req/s" "cores" "req/s/core" "p99 ms"
  declare -A per_core
  for name in forward perCore; do
    mapfile -t lines < <(printf '%s' "${views[$name]}")
    label=$([ "$name" = forward ] && echo "Squid, 8 workers" || echo "vorn-host judging, $peer_workers workers")
    per_core[$name]=$(calc 'r / c' r="$(field 1 "${lines[@]}")" c="$(field 4 "${lines[@]}")")
    printf '%-40s %10.0f %10.2f %12.0f %8.3f\n' "$label" "$(field 1 "${lines[@]}")" "$(field 4 "${lines[@]}")" \
      "${per_core[$name]}" "$(field 3 "${lines[@]}")"
  done

  if [ "$tls" = on ]; then
    # Squid's ssl-bump as the README configures it, its CA a test CA of its own.
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=bench gateway CA" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
      -keyout "$work/bump-ca.key" -out "$work/bump-ca.crt" 2>/dev/null
    mkdir -p "$work/squid-bump"
    cat "$work/bump-ca.crt" "$work/bump-ca.key" >"$work/squid-bump/ca.pem"
    /usr/lib/squid/security_file_certgen -c -s "$work/squid-bump/ssl_db" -M 16MB >/dev/null
    start_squid bump 1 <<CONF
http_port 127.0.0.1:@PORT@ ssl-bump tls-cert=$work/squid-bump/ca.pem generate-host-certificates=on dynamic_cert_mem_cache_size=16MB
sslcrtd_program /usr/lib/squid/security_file_certgen -s $work/squid-bump/ssl_db -M 16MB
sslcrtd_children 4 startup=1 idle=1
tls_outgoing_options cafile=$work/origin-ca.pem
acl step1 at_step SslBump1
ssl_bump peek step1
ssl_bump bump all
CONF
    bumped=$(tunnel_rate "${port[bump]}" "$work/bump-ca.crt")
    stop_proxy bump
    echo
    printf '%-38s %10.1f\n' "Squid ssl-bump, 1 worker" "$bumped"
  fi
fi

echo
printf '%-62s %10s %8s\n' "against the peers" measured target
# shellcheck disable=SC2086
for file in - upload_1K.bin; do
  mapfile -t lines < <(printf '%s' "${small[$file]}")
  name=$([ "$file" = - ] && echo "GET" || echo "1 KiB uploads")
  print_row "p99 / p50 latency, $name, 64 connections, 4 workers" \
    "$(calc 'b / a' a="$(field 2 "${lines[@]}")" b="$(field 3 "${lines[@]}")")" "<= 3"
done
if [ "$tls" = on ]; then
  print_row "1 KiB HTTPS in intercepted tunnels / HTTP, kept alive" "$ratio_1k" ">= 0.7"
  print_row "16 MiB HTTPS judged / HTTP judged, 1 worker" "$ratio_16m" ">= 0.9"
fi
if [ "$peers" = on ]; then
  print_row "GET req/s per core, judged / Squid forwarding" "$(calc 'v / s' v="${per_core[perCore]}" s="${per_core[forward]}")" ">= 1.0"
  [ "$tls" = on ] && print_row "new intercepted tunnels/s / Squid ssl-bump" "$(calc 'v / s' v="$intercepted" s="$bumped")" ">= 1.0"
fi
