#!/usr/bin/env bash
# Judged 1 MiB uploads through vorn-host proxy on a root with the shared
# store in PostgreSQL ([store] backend = postgresql) against the same on a
# root left on SQLite, printed as the ratio of the performance table.
#
# The PostgreSQL server is the bench's own: initdb and pg_ctl of
# postgresql-15 in the work directory on a free loopback port (as nobody
# when run as root), with fsync=off, so its figure is an upper bound. Its
# root runs `store init` and `approve` as the administrator's role and
# serves as the nodes' role with their grants; the same file is approved in
# both roots, the same default policy applies, audit records included (on
# PostgreSQL they are shipped from the local spool). Load and upstream are
# those of proxy_bench.sh (bench/load_generator.c, bench/sink.c), the proxy
# with one worker on PROXY_CPUS, load and sink on LOAD_CPUS; rounds
# alternate, each ratio is taken from adjacent rounds and the median of
# ROUNDS is printed.
#
# Usage: bench/store_proxy_bench.sh [BUILD_DIR]   (default: build; measure a Release build)
# Environment: PROXY_CPUS (0-5), LOAD_CPUS (6-11), ROUNDS (5), ROUND_SECONDS (2),
#              CONNECTIONS (8), PG_BIN (/usr/lib/postgresql/15/bin)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
bench_name=store_proxy_bench
source bench/bench_programs.sh
proxy_cpus=${PROXY_CPUS:-0-5}
load_cpus=${LOAD_CPUS:-6-11}
rounds=${ROUNDS:-5}
seconds=${ROUND_SECONDS:-2}
connections=${CONNECTIONS:-8}
pg_bin=${PG_BIN:-/usr/lib/postgresql/15/bin}
require_programs "$vorn_host" "$load_generator" "$sink"
[ -x "$pg_bin/pg_ctl" ] || { echo "store_proxy_bench: no $pg_bin/pg_ctl (postgresql-15)" >&2; exit 1; }
require_command taskset util-linux

source bench/bench_common.sh
source bench/proxy_rounds.sh

# The PostgreSQL server, stopped at exit before the work directory goes.
pg_dir=$work/pg
mkdir -p "$pg_dir"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chmod 755 "$work"
  chown nobody "$pg_dir"
  as_user=(runuser -u nobody --)
fi
pg_port=$(free_port)
"${as_user[@]}" "$pg_bin/initdb" -D "$pg_dir/data" -U dba -A trust -E UTF8 --locale=C --no-sync >/dev/null
"${as_user[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w \
  -o "-p $pg_port -k $pg_dir -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null
trap '"${as_user[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -m immediate -w stop >/dev/null 2>&1 || true; cleanup' EXIT
psql() { "${as_user[@]}" "$pg_bin/psql" -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$pg_port" "$@"; }
psql -U dba -d postgres -c 'CREATE ROLE vorn_admin LOGIN; CREATE ROLE vorn_node LOGIN;'
psql -U dba -d postgres -c 'CREATE DATABASE vorn OWNER vorn_admin;'
dsn="host=127.0.0.1 port=$pg_port dbname=vorn"

head -c 1048576 /dev/urandom >"$work/upload_1M.bin"
for backend in sqlite postgresql; do
  root_of[$backend]=$work/root-$backend
  "$vorn_host" init "${root_of[$backend]}" >/dev/null
done
printf '\n[store]\nbackend = postgresql\ndsn = %s user=vorn_admin\n' "$dsn" >>"${root_of[postgresql]}/framework.ini"
"$vorn_host" store init --root "${root_of[postgresql]}" >/dev/null
psql -U vorn_admin -d vorn -c 'GRANT SELECT ON vorn_approvals, vorn_policies TO vorn_node;
  GRANT INSERT ON vorn_audit TO vorn_node;'
"$vorn_host" policy push "${root_of[postgresql]}/base/policy.json" --root "${root_of[postgresql]}" >/dev/null
for backend in sqlite postgresql; do
  "$vorn_host" approve "$work/upload_1M.bin" --root "${root_of[$backend]}" >/dev/null
done
sed -i 's/user=vorn_admin$/user=vorn_node/' "${root_of[postgresql]}/framework.ini"

taskset -c "$load_cpus" "$sink" "$work/upstream.port" &
pids+=($!)
upstream_port=$(await_line "$work/upstream.port" 'port [0-9]+' | cut -d' ' -f2)

for backend in sqlite postgresql; do start_proxy "$backend" 1 judged; done
declare -A rates
ratios=()
for round in $(seq 1 "$rounds"); do
  order=(sqlite postgresql)
  [ $((round % 2)) = 0 ] && order=(postgresql sqlite)
  for backend in "${order[@]}"; do
    rates[$backend]=$(run_round "$backend" 1M "$connections")
    rates[$backend.all]+="${rates[$backend]} "
  done
  ratios+=("$(calc 'p / s' p="${rates[postgresql]}" s="${rates[sqlite]}")")
done
for backend in sqlite postgresql; do stop_proxy "$backend"; done
shipped=$(psql -U vorn_admin -d vorn -A -t -c 'SELECT count(*) FROM vorn_audit')
grep -q 'answers from PostgreSQL' "$work/postgresql.err" ||
  { echo "store_proxy_bench: the PostgreSQL root did not answer from PostgreSQL:" >&2; cat "$work/postgresql.err" >&2; exit 1; }

echo "proxy (1 worker) on cores $proxy_cpus, load on $load_cpus; $rounds interleaved rounds of ${seconds}s," \
  "$connections connections; PostgreSQL 15 of the bench's own with fsync=off"
echo "audit records shipped into PostgreSQL meanwhile: $shipped"
# shellcheck disable=SC2086
printf '%-58s %10.1f\n' "judged 1 MiB MB/s, SQLite" "$(calc 'r * 1.048576' r="$(median ${rates[sqlite.all]})")" \
  "judged 1 MiB MB/s, PostgreSQL" "$(calc 'r * 1.048576' r="$(median ${rates[postgresql.all]})")"
echo
printf '%-58s %8s %8s\n' case measured target
printf '%-58s %8.3f %8s\n' "judged 1 MiB uploads, PostgreSQL / SQLite, 1 worker" "$(median "${ratios[@]}")" ">= 0.95"
