#!/usr/bin/env bash
# Memory of vorn-host proxy around a burst of large uploads: a judging proxy
# of WORKERS workers (4) takes CONNECTIONS (32) concurrent uploads of one
# approved 64 MiB file (each judged in full: multipart parse, fingerprint
# digests, database query, forwarded to bench/sink.c), and its resident
# size is read before (idle, after a warm-up of 1 MiB and 64 MiB uploads on
# every worker), at the peak (VmHWM) and each second for SETTLE_SECONDS (5) after
# the last answer. Prints idle, peak and kept MiB, and kept per worker
# against the target of 2 MiB.
#
# Usage: bench/memory_bench.sh [BUILD_DIR]   (default: build)
# Environment: PROXY_CPUS (0-5), LOAD_CPUS (6-11), WORKERS (4), CONNECTIONS (32), SETTLE_SECONDS (5)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
bench_name=memory_bench
source bench/bench_programs.sh
proxy_cpus=${PROXY_CPUS:-0-5}
load_cpus=${LOAD_CPUS:-6-11}
workers=${WORKERS:-4}
connections=${CONNECTIONS:-32}
settle=${SETTLE_SECONDS:-5}
require_programs "$vorn_host" "$load_generator" "$sink"
require_command taskset util-linux

source bench/bench_common.sh


"$vorn_host" init "$work/root" >/dev/null
head -c 1048576 /dev/urandom >"$work/upload_1M.bin"
head -c 67108864 /dev/urandom >"$work/upload_64M.bin"
"$vorn_host" approve "$work"/upload_*.bin --root "$work/root" >/dev/null
# The whole file is judged: no large-file rule in the way.
sed -i 's/"net_protection.web_upload.large_file.enabled": true/"net_protection.web_upload.large_file.enabled": false/' \
  "$work/root/base/policy.json"

taskset -c "$load_cpus" "$sink" "$work/upstream.port" &
pids+=($!)
upstream_port=$(await_line "$work/upstream.port" 'port [0-9]+' | cut -d' ' -f2)

taskset -c "$proxy_cpus" "$vorn_host" proxy --root "$work/root" --listen 127.0.0.1:0 --workers "$workers" \
  --max-request-bytes 134217728 >"$work/proxy.out" 2>"$work/proxy.err" &
proxy=$!
pids+=($proxy)
port=$(await_line "$work/proxy.out" 'listening on 127\.0\.0\.1:[0-9]+' | sed 's/.*://')

# One upload per client, at once: upload FILE CLIENTS. Some of a burst may
# be answered 503 at the proxy's budget of held bytes (1 GiB); they count
# as failures of the load generator, which is not an error here.
upload() {
  taskset -c "$load_cpus" "$load_generator" "$port" "$upstream_port" "$1" "$2" 120 1 || true
}

# The warm-up: every worker's threads and allocator arenas in use once, a
# large upload on each included, then a pause to settle.
upload "$work/upload_1M.bin" $((workers * 4)) >/dev/null
upload "$work/upload_64M.bin" "$workers" >/dev/null
sleep 2
idle=$(status_mib "$proxy" VmRSS)
upload "$work/upload_64M.bin" "$connections" >"$work/burst.out"
peak=$(status_mib "$proxy" VmHWM)
after=()
for second in $(seq 1 "$settle"); do
  sleep 1
  after+=("$(status_mib "$proxy" VmRSS)")
done
kept=$(calc 'a - i' a="${after[-1]}" i="$idle")

echo "vorn-host proxy, $workers workers, $connections concurrent uploads of 64 MiB (approved, judged in full)"
echo "burst: $(cat "$work/burst.out")"
echo "RSS each second after the burst (MiB): ${after[*]}"
printf '%-44s %8s %8s\n' case MiB target
printf '%-44s %8.1f\n' "idle (after a warm-up)" "$idle"
printf '%-44s %8.1f\n' "peak (VmHWM)" "$peak"
printf '%-44s %8.1f\n' "kept ${settle} s after the burst" "$kept"
printf '%-44s %8.1f %8s\n' "kept per worker" "$(calc 'k / w' k="$kept" w="$workers")" "<= 2"
