#!/usr/bin/env bash
# Throughput of uploads through Squid with vorn-host icap judging every
# request, against Squid with `vorn-host icap --bypass` (reads and echoes
# the requests, judges nothing) and against Squid alone, on loopback, in one
# run with the three interleaved round by round so that the machine's other
# load falls on all of them alike.
#
# Each of three Squid instances (configured from `vorn-host icap
# --print-squid-conf`, plain HTTP) forwards to the same origin, a Python
# sink that reads and drops the bodies. CLIENTS curl clients upload at once,
# each from a loopback address of its own (Squid sends it as X-Client-IP,
# which picks the service's worker), UPLOADS_1M times a 1 MiB file and
# UPLOADS_16M times a 16 MiB file per round, as multipart forms, once an
# approved file (the module runs its whole decision and allows it) and once
# an unknown one (the judged service forbids it: 403, nothing forwarded).
# Every upload has a connection of its own: Squid closes the client's
# connection after a forbidden upload's 403 although it announced
# keep-alive, and a client sending its next request into it fails. A page
# view (GET) is timed too, on kept-alive connections: the judged path costs
# it one ICAP round trip.
#
# Usage: bench/icap_bench.sh [BUILD_DIR]   (default: build; measure a Release build)
# Environment: CLIENTS (4), UPLOADS_1M (16), UPLOADS_16M (2), GETS (200), ROUNDS (3), WORKERS (4)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
bench_name=icap_bench
source bench/bench_programs.sh
clients=${CLIENTS:-4}
uploads_1m=${UPLOADS_1M:-16}
uploads_16m=${UPLOADS_16M:-2}
gets=${GETS:-200}
rounds=${ROUNDS:-3}
workers=${WORKERS:-4}
modes=(judged bypassed squid)
require_programs "$vorn_host"
require_command squid scripts/setup-deps.sh

source bench/bench_common.sh
chmod 755 "$work"

"$vorn_host" init "$work/root" >/dev/null
for size in 1M 16M; do
  head -c "$size" /dev/urandom >"$work/approved_$size.bin"
  head -c "$size" /dev/urandom >"$work/unknown_$size.bin"
done
"$vorn_host" approve "$work/approved_1M.bin" "$work/approved_16M.bin" --root "$work/root" >/dev/null

# The origin (bench/asyncio_sink.py).
python3 bench/asyncio_sink.py "$work/origin.port" &
pids+=($!)
origin_port=$(await_line "$work/origin.port" 'port [0-9]+' | cut -d' ' -f2)

# Starts one service; its port lands in icap_port.
start_icap() {
  local name=$1
  shift
  "$vorn_host" icap --root "$work/root" --listen 127.0.0.1:0 --workers "$workers" "$@" >"$work/$name.out" 2>&1 &
  pids+=($!)
  icap_port=$(await_line "$work/$name.out" 'listening on 127\.0\.0\.1:[0-9]+' | sed 's/.*://')
}

# One Squid per mode; the ICAP lines are those the README gives, without
# the TLS interception (plain HTTP here).
declare -A squid_port
start_squid() {
  local mode=$1 icap_port=$2 dir=$work/squid-$1
  mkdir -p "$dir"
  squid_port[$mode]=$(free_port)
  {
    if [ -n "$icap_port" ]; then
      "$vorn_host" icap --print-squid-conf --listen "127.0.0.1:$icap_port" | sed '/^# HTTPS/,$d'
    fi
    echo "http_port 127.0.0.1:${squid_port[$mode]}"
    squid_bench_lines "$dir"
  } >"$dir/squid.conf"
  [ "$(id -u)" -eq 0 ] && chown -R "$(squid_user)" "$dir"
  squid -N -f "$dir/squid.conf" -n "vornbench${mode}$$" &
  pids+=($!)
  await_line "$dir/cache.log" 'Accepting HTTP Socket connections' >/dev/null
}

start_icap judged
start_squid judged "$icap_port"
start_icap bypassed --bypass
start_squid bypassed "$icap_port"
start_squid squid ""

# One batch: every client sends COUNT requests; prints "requests seconds".
# `expected` is the status every answer must have.
run_batch() {
  local port=$1 expected=$2 count=$3
  shift 3
  local start end curls=()
  rm -f "$work"/codes.*
  start=$(date +%s.%N)
  for client in $(seq 1 "$clients"); do
    curl -sS --noproxy '' --proxy "http://127.0.0.1:$port" --interface "127.0.0.$((10 + client))" -H 'Expect:' \
      -o /dev/null -w '%{http_code}\n' "$@" "http://127.0.0.1:$origin_port/upload[1-$count]" \
      >"$work/codes.$client" 2>&1 &
    curls+=($!)
  done
  wait "${curls[@]}" || true
  end=$(date +%s.%N)
  local bad
  bad=$(cat "$work"/codes.* | grep -v -c -x "$expected" || true)
  if [ "$bad" != 0 ]; then
    echo "icap_bench: $bad requests not answered $expected:" >&2
    sort "$work"/codes.* | uniq -c >&2
    exit 1
  fi
  calc 'e - s' s="$start" e="$end"
}

declare -A seconds requests
kinds=(get approved_1M unknown_1M approved_16M unknown_16M)
for kind in "${kinds[@]}"; do
  for mode in "${modes[@]}"; do seconds[$kind.$mode]=0; requests[$kind.$mode]=0; done
done
echo "$clients clients, $workers service workers, $rounds rounds of: $gets page views, $uploads_1m x 1 MiB and" \
  "$uploads_16m x 16 MiB uploads per client, each file approved and unknown"
for round in $(seq 1 "$rounds"); do
  for kind in "${kinds[@]}"; do
    for mode in "${modes[@]}"; do
      expected=200
      case $kind in
        get) count=$gets; arguments=() ;;
        *) count=$([ "${kind#*_}" = 1M ] && echo "$uploads_1m" || echo "$uploads_16m")
           arguments=(-H 'Connection: close' -F "file=@$work/$kind.bin")
           [ "$mode" = judged ] && [ "${kind%_*}" = unknown ] && expected=403 ;;
      esac
      took=$(run_batch "${squid_port[$mode]}" "$expected" "$count" "${arguments[@]}")
      seconds[$kind.$mode]=$(calc 'a + b' a="${seconds[$kind.$mode]}" b="$took")
      requests[$kind.$mode]=$((requests[$kind.$mode] + clients * count))
    done
  done
  echo "round $round done"
done

echo
printf '%-20s %12s %12s %12s %16s %16s\n' request judged bypassed squid judged/bypassed judged/squid
for kind in "${kinds[@]}"; do
  declare -A rate=()
  for mode in "${modes[@]}"; do rate[$mode]=$(calc 'n / s' n="${requests[$kind.$mode]}" s="${seconds[$kind.$mode]}"); done
  unit=req/s
  case $kind in *_16M) unit=MB/s; for mode in "${modes[@]}"; do rate[$mode]=$(calc 'r * 16.777216' r="${rate[$mode]}"); done ;;
                *_1M) unit=MB/s; for mode in "${modes[@]}"; do rate[$mode]=$(calc 'r * 1.048576' r="${rate[$mode]}"); done ;;
  esac
  printf '%-20s %12s %12s %12s %16.2f %16.2f\n' "$kind ($unit)" "$(printf %.1f "${rate[judged]}")" \
    "$(printf %.1f "${rate[bypassed]}")" "$(printf %.1f "${rate[squid]}")" \
    "$(calc 'j / b' j="${rate[judged]}" b="${rate[bypassed]}")" "$(calc 'j / s' j="${rate[judged]}" s="${rate[squid]}")"
done
