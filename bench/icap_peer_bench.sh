#!/usr/bin/env bash
# vorn-host icap against c-icap's echo service behind the same Squid, in one
# run, on loopback: approved uploads of 16 MiB (MB/s) and of 1 KiB (req/s)
# through one Squid with a port for each ICAP service, rounds interleaved,
# and the ratios vorn-host icap / c-icap echo.
#
# Both ICAP services run on the cores ICAP_CPUS (4 by default; vorn-host
# icap with one worker per core, c-icap with its default of 3 processes of
# 10 threads), Squid (one process, the lines of `vorn-host icap
# --print-squid-conf` for its service, the same lines for c-icap's) on
# SQUID_CPUS, the clients (bench/load_generator.c: CONNECTIONS kept-alive
# connections, multipart uploads) and the origin (bench/sink.c) on
# LOAD_CPUS. The judged uploads are approved files: the module runs its whole
# decision and lets them pass; c-icap's echo judges nothing.
#
# Usage: bench/icap_peer_bench.sh [BUILD_DIR]   (default: build; measure a Release build)
# Environment: CONNECTIONS (8), SECONDS_PER_ROUND (4), ROUNDS (3), ICAP_CPUS (4-7),
#              SQUID_CPUS (8), LOAD_CPUS (9-11)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
bench_name=icap_peer_bench
source bench/bench_programs.sh
connections=${CONNECTIONS:-8}
seconds=${SECONDS_PER_ROUND:-4}
rounds=${ROUNDS:-3}
icap_cpus=${ICAP_CPUS:-4-7}
squid_cpus=${SQUID_CPUS:-8}
load_cpus=${LOAD_CPUS:-9-11}
require_programs "$vorn_host" "$load_generator" "$sink"
require_command squid scripts/setup-deps.sh
require_command c-icap scripts/setup-deps.sh
require_command taskset util-linux
icap_workers=$(taskset -c "$icap_cpus" nproc)

source bench/bench_common.sh
chmod 755 "$work"

"$vorn_host" init "$work/root" >/dev/null
head -c 16M /dev/urandom >"$work/upload_16M.bin"
head -c 1K /dev/urandom >"$work/upload_1K.bin"
"$vorn_host" approve "$work"/upload_*.bin --root "$work/root" >/dev/null

taskset -c "$load_cpus" "$sink" "$work/origin.port" &
pids+=($!)
origin_port=$(await_line "$work/origin.port" 'port [0-9]+' | cut -d' ' -f2)

taskset -c "$icap_cpus" "$vorn_host" icap --root "$work/root" --listen 127.0.0.1:0 --workers "$icap_workers" \
  >"$work/vorn.out" 2>&1 &
pids+=($!)
vorn_port=$(await_line "$work/vorn.out" 'listening on 127\.0\.0\.1:[0-9]+' | sed 's/.*://')

# c-icap in the foreground with the Debian package's echo service.
cicap_port=$(free_port)
cat >"$work/c-icap.conf" <<CONF
PidFile $work/c-icap.pid
CommandsSocket $work/c-icap.ctl
Port 127.0.0.1:$cicap_port
Timeout 300
MaxKeepAliveRequests 0
KeepAliveTimeout 600
TmpDir $work
ModulesDir /usr/lib/x86_64-linux-gnu/c_icap
ServicesDir /usr/lib/x86_64-linux-gnu/c_icap
ServerLog $work/c-icap-server.log
AccessLog $work/c-icap-access.log
DebugLevel 0
Service echo srv_echo.so
CONF
taskset -c "$icap_cpus" c-icap -N -f "$work/c-icap.conf" &
pids+=($!)
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$cicap_port") 2>/dev/null && break
  sleep 0.05
done

vorn_squid_port=$(free_port)
cicap_squid_port=$(free_port)
{
  # The ICAP lines the README gives (without TLS interception: plain HTTP
  # here), and the same for c-icap, each service for one of Squid's ports.
  "$vorn_host" icap --print-squid-conf --listen "127.0.0.1:$vorn_port" | sed '/^# HTTPS/,$d' |
    sed 's/^adaptation_access vorn_reqmod allow all/adaptation_access vorn_reqmod allow to_vorn/'
  cat <<CONF
icap_service cicap_echo reqmod_precache icap://127.0.0.1:$cicap_port/echo bypass=0
adaptation_access cicap_echo allow to_cicap
http_port 127.0.0.1:$vorn_squid_port name=vorn
http_port 127.0.0.1:$cicap_squid_port name=cicap
acl to_vorn myportname vorn
acl to_cicap myportname cicap
CONF
  squid_bench_lines "$work"
} >"$work/squid.conf"
# The acl lines must come before the adaptation_access lines that name them.
grep '^acl ' "$work/squid.conf" >"$work/acls" && { cat "$work/acls"; grep -v '^acl ' "$work/squid.conf"; } >"$work/squid.ordered"
mv "$work/squid.ordered" "$work/squid.conf"
[ "$(id -u)" -eq 0 ] && chown -R "$(squid_user)" "$work"
taskset -c "$squid_cpus" squid -N -f "$work/squid.conf" -n "vornpeer$$" &
pids+=($!)
await_line "$work/cache.log" 'Accepting HTTP Socket connections' >/dev/null

# One round: prints the requests per second answered 200.
run_round() {
  local squid_port=$1 size=$2 result
  result=$(taskset -c "$load_cpus" "$load_generator" "$squid_port" "$origin_port" "$work/upload_$size.bin" \
    "$connections" "$seconds") || { echo "icap_peer_bench: a round failed: $result" >&2; exit 1; }
  read -r _ answered _ elapsed _ _ <<<"$result"
  calc 'n / s' n="$answered" s="$elapsed"
}

declare -A port=([vorn]=$vorn_squid_port [cicap]=$cicap_squid_port) rates
echo "$connections connections, $seconds s rounds, ICAP cores $icap_cpus ($icap_workers vorn-host workers)," \
  "Squid on $squid_cpus, clients and origin on $load_cpus"
for round in $(seq 1 "$rounds"); do
  for size in 16M 1K; do
    for peer in vorn cicap; do rates[$size.$peer]+=" $(run_round "${port[$peer]}" "$size")"; done
  done
  echo "round $round done"
done

echo
printf '%-26s %16s %16s %8s\n' upload 'vorn-host icap' 'c-icap echo' ratio
for size in 16M 1K; do
  vorn=$(median ${rates[$size.vorn]})
  cicap=$(median ${rates[$size.cicap]})
  unit=req/s
  if [ "$size" = 16M ]; then
    unit=MB/s
    vorn=$(calc 'r * 16.777216' r="$vorn")
    cicap=$(calc 'r * 16.777216' r="$cicap")
  fi
  printf '%-26s %16.1f %16.1f %8.2f\n' "$size approved ($unit, median)" "$vorn" "$cicap" "$(calc 'v / c' v="$vorn" c="$cicap")"
done
