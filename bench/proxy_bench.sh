#!/usr/bin/env bash
# Throughput of vorn-host proxy on loopback, with the module judging every
# request and with --bypass, for 1, 2, 4 and 8 workers.
#
# CLIENTS curl clients upload at once, each on one kept-alive connection from
# a loopback address of its own (127.0.0.11, 127.0.0.12, ...), since the
# proxy routes a client to a worker by its address. Each uploads a file as a
# multipart form, UPLOADS_1M times the 1 MiB file and UPLOADS_16M times the
# 16 MiB file. Both files are approved in the dispatch database first, so the
# module runs its whole decision (multipart parse, fingerprint digests,
# database query) and allows them: both modes forward the same bytes to the
# same upstream, a Python sink that reads and drops the bodies. The default
# policy of `vorn-host init` applies, audit records included; with AUDIT=off
# the policy's log_report switch is turned off, which leaves out the audit
# store's database write (one per request, serialised by the module's report
# sender across all module objects).
#
# Usage: bench/proxy_bench.sh [BUILD_DIR]   (default: build; measure a Release build)
# Environment: CLIENTS (8), UPLOADS_1M (24), UPLOADS_16M (3), WORKERS ("1 2 4 8"), AUDIT (on)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
vorn_host=$build/host/vorn_host/vorn-host
clients=${CLIENTS:-8}
uploads_1m=${UPLOADS_1M:-24}
uploads_16m=${UPLOADS_16M:-3}
workers_list=${WORKERS:-1 2 4 8}
audit=${AUDIT:-on}
[ -x "$vorn_host" ] || { echo "proxy_bench: no $vorn_host (build vorn-host first)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits until FILE holds a line matching PATTERN; prints the match.
await_line() {
  local file=$1 pattern=$2
  for _ in $(seq 1 200); do
    if grep -Eo "$pattern" "$file" 2>/dev/null | head -1 | grep .; then return 0; fi
    sleep 0.05
  done
  echo "proxy_bench: nothing like '$pattern' in $file:" >&2
  cat "$file" >&2
  return 1
}

"$vorn_host" init "$work/root" >/dev/null
head -c $((1024 * 1024)) /dev/urandom >"$work/upload_1M.bin"
head -c $((16 * 1024 * 1024)) /dev/urandom >"$work/upload_16M.bin"
"$vorn_host" approve "$work/upload_1M.bin" "$work/upload_16M.bin" --root "$work/root" >/dev/null
if [ "$audit" = off ]; then
  sed -i 's/"net_protection.web_upload.log_report.enabled": true/"net_protection.web_upload.log_report.enabled": false/' \
    "$work/root/base/policy.json"
  grep -q '"net_protection.web_upload.log_report.enabled": false' "$work/root/base/policy.json" ||
    { echo "proxy_bench: cannot switch the audit records off in $work/root/base/policy.json" >&2; exit 1; }
fi

# The upstream: reads each request's Content-Length body and answers "ok",
# on kept-alive connections, in one asyncio thread (no thread per connection,
# which would cost more than the proxy's own work for a 1 MiB upload).
python3 - "$work/upstream.port" <<'PYTHON' &
import asyncio, sys

async def serve(reader, writer):
    try:
        while True:
            head = await reader.readuntil(b"\r\n\r\n")
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value)
            while length > 0:
                chunk = await reader.read(min(length, 1 << 20))
                if not chunk:
                    return
                length -= len(chunk)
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok\n")
            await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    finally:
        writer.close()

async def main():
    server = await asyncio.start_server(serve, "127.0.0.1", 0, limit=1 << 20)
    open(sys.argv[1], "w").write("port %d\n" % server.sockets[0].getsockname()[1])
    await server.serve_forever()

asyncio.run(main())
PYTHON
pids+=($!)
upstream_port=$(await_line "$work/upstream.port" 'port [0-9]+' | cut -d' ' -f2)

# One round: every client uploads FILE COUNT times; prints "requests seconds".
run_round() {
  local proxy_port=$1 file=$2 count=$3
  local start end curls=()
  rm -f "$work"/codes.*
  start=$(date +%s.%N)
  for client in $(seq 1 "$clients"); do
    curl -sS --noproxy '' --proxy "http://127.0.0.1:$proxy_port" --interface "127.0.0.$((10 + client))" \
      -o /dev/null -w '%{http_code}\n' -F "file=@$file" "http://127.0.0.1:$upstream_port/upload[1-$count]" \
      >"$work/codes.$client" 2>&1 &
    curls+=($!)
  done
  wait "${curls[@]}" || true
  end=$(date +%s.%N)
  local bad
  bad=$(cat "$work"/codes.* | grep -v -c -x 200 || true)
  if [ "$bad" != 0 ]; then
    echo "proxy_bench: $bad uploads not answered 200:" >&2
    sort "$work"/codes.* | uniq -c >&2
    exit 1
  fi
  echo "$((clients * count)) $start $end"
}

# awk does the arithmetic: calc 'EXPRESSION' [NAME=VALUE...]
calc() {
  local expression=$1 variables=()
  shift
  for assignment in "$@"; do variables+=(-v "$assignment"); done
  awk "${variables[@]}" "BEGIN { printf \"%.6f\", $expression }"
}

echo "$clients clients, $uploads_1m x 1 MiB and $uploads_16m x 16 MiB uploads each, audit records $audit"
printf '%-8s %-6s %-9s %10s %10s\n' workers file mode requests/s MB/s
declare -A rate
for workers in $workers_list; do
  for mode in judged bypassed; do
    bypass=()
    [ "$mode" = bypassed ] && bypass=(--bypass)
    "$vorn_host" proxy --root "$work/root" --listen 127.0.0.1:0 --workers "$workers" "${bypass[@]}" \
      >"$work/proxy.out" 2>"$work/proxy.err" &
    proxy_pid=$!
    pids+=($proxy_pid)
    proxy_port=$(await_line "$work/proxy.out" 'listening on 127\.0\.0\.1:[0-9]+' | sed 's/.*://')
    for size in 1M 16M; do
      count=$uploads_1m
      [ "$size" = 16M ] && count=$uploads_16m
      read -r requests start end < <(run_round "$proxy_port" "$work/upload_$size.bin" "$count")
      mebibytes=$([ "$size" = 1M ] && echo 1 || echo 16)
      per_second=$(calc 'n / (e - s)' n="$requests" s="$start" e="$end")
      megabytes=$(calc 'r * m * 1.048576' r="$per_second" m="$mebibytes")
      rate[$workers.$size.$mode]=$per_second
      printf '%-8s %-6s %-9s %10.1f %10.1f\n' "$workers" "$size" "$mode" "$per_second" "$megabytes"
    done
    kill "$proxy_pid"
    wait "$proxy_pid" 2>/dev/null || true
  done
done

echo
echo "judged / bypassed throughput:"
printf '%-8s %8s %8s\n' workers 1M 16M
for workers in $workers_list; do
  printf '%-8s %8.2f %8.2f\n' "$workers" \
    "$(calc 'j / b' j="${rate[$workers.1M.judged]}" b="${rate[$workers.1M.bypassed]}")" \
    "$(calc 'j / b' j="${rate[$workers.16M.judged]}" b="${rate[$workers.16M.bypassed]}")"
done
