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
# With TLS=on (the default) two interception figures follow, on an HTTPS
# sink of the same kind whose certificate comes from a test CA the proxy
# trusts ([tls] upstream_ca_file): new TLS connections per second through an
# intercepting proxy (a cached leaf; one curl, a new tunnel per request)
# against the same tunnels relayed blind with --bypass; and judged 16 MiB
# uploads over HTTPS (intercepted) against judged ones over HTTP, for each of
# TLS_WORKERS.
#
# Usage: bench/proxy_bench.sh [BUILD_DIR]   (default: build; measure a Release build)
# Environment: CLIENTS (8), UPLOADS_1M (24), UPLOADS_16M (3), WORKERS ("1 2 4 8"), AUDIT (on),
#              TLS (on), TLS_CONNECTIONS (300), TLS_WORKERS ("1 4")
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
vorn_host=$build/host/vorn_host/vorn-host
clients=${CLIENTS:-8}
uploads_1m=${UPLOADS_1M:-24}
uploads_16m=${UPLOADS_16M:-3}
workers_list=${WORKERS:-1 2 4 8}
audit=${AUDIT:-on}
tls=${TLS:-on}
tls_connections=${TLS_CONNECTIONS:-300}
tls_workers_list=${TLS_WORKERS:-1 4}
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
# which would cost more than the proxy's own work for a 1 MiB upload); over
# TLS when given a certificate and its key.
upstream_sink() {
exec python3 - "$@" <<'PYTHON'
import asyncio, ssl, sys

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
    context = None
    if len(sys.argv) > 2:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
    server = await asyncio.start_server(serve, "127.0.0.1", 0, limit=1 << 20, ssl=context)
    open(sys.argv[1], "w").write("port %d\n" % server.sockets[0].getsockname()[1])
    await server.serve_forever()

asyncio.run(main())
PYTHON
}
upstream_sink "$work/upstream.port" &
pids+=($!)
upstream_port=$(await_line "$work/upstream.port" 'port [0-9]+' | cut -d' ' -f2)

# One round: every client uploads FILE COUNT times to URL (by default the
# plain sink's), curl taking the further arguments; prints "requests start end".
run_round() {
  local proxy_port=$1 file=$2 count=$3 url=${4:-http://127.0.0.1:$upstream_port}
  shift $(($# < 4 ? $# : 4))
  local start end curls=()
  rm -f "$work"/codes.*
  start=$(date +%s.%N)
  for client in $(seq 1 "$clients"); do
    curl -sS --noproxy '' --proxy "http://127.0.0.1:$proxy_port" --interface "127.0.0.$((10 + client))" "$@" \
      -o /dev/null -w '%{http_code}\n' -F "file=@$file" "$url/upload[1-$count]" \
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

proxy_port_of() { await_line "$1" 'listening on 127\.0\.0\.1:[0-9]+' | sed 's/.*://'; }

# Starts vorn-host proxy with the given options; sets proxy_pid and proxy_port.
start_proxy() {
  "$vorn_host" proxy --root "$work/root" --listen 127.0.0.1:0 "$@" >"$work/proxy.out" 2>"$work/proxy.err" &
  proxy_pid=$!
  pids+=($proxy_pid)
  proxy_port=$(proxy_port_of "$work/proxy.out")
}

stop_proxy() {
  kill "$proxy_pid"
  wait "$proxy_pid" 2>/dev/null || true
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
    proxy_port=$(proxy_port_of "$work/proxy.out")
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
upstream_sink "$work/tls-upstream.port" "$work/origin.pem" "$work/origin.key" &
pids+=($!)
tls_port=$(await_line "$work/tls-upstream.port" 'port [0-9]+' | cut -d' ' -f2)

# TLS_CONNECTIONS requests of one curl, each on a new tunnel (Connection:
# close), trusting CA; prints tunnels per second.
tunnel_rate() {
  local ca=$1 start end bad
  start=$(date +%s.%N)
  curl -sS --noproxy '' --proxy "http://127.0.0.1:$proxy_port" --cacert "$ca" -H 'Connection: close' \
    -o /dev/null -w '%{http_code}\n' "https://127.0.0.1:$tls_port/page[1-$tls_connections]" >"$work/codes.tunnels" 2>&1
  end=$(date +%s.%N)
  bad=$(grep -v -c -x 200 "$work/codes.tunnels" || true)
  [ "$bad" = 0 ] || { echo "proxy_bench: $bad tunnels not answered 200" >&2; sort "$work/codes.tunnels" | uniq -c >&2; exit 1; }
  calc 'n / (e - s)' n="$tls_connections" s="$start" e="$end"
}

echo
echo "new TLS tunnels per second ($tls_connections in a row, one worker):"
start_proxy --bypass --connect-ports "$tls_port"
relayed=$(tunnel_rate "$work/origin-ca.pem")
stop_proxy
start_proxy --bypass --intercept-tls --connect-ports "$tls_port"
intercepted=$(tunnel_rate "$work/ca.pem")
stop_proxy
printf '%-34s %10.1f\n' "relayed blind (--bypass)" "$relayed" "intercepted, cached leaf (--bypass)" "$intercepted"

echo
echo "judged 16 MiB uploads, HTTPS intercepted against HTTP ($clients clients x $uploads_16m):"
printf '%-8s %10s %10s %8s\n' workers "HTTP MB/s" "HTTPS MB/s" ratio
for workers in $tls_workers_list; do
  start_proxy --workers "$workers" --intercept-tls --connect-ports "$tls_port"
  read -r requests start end < <(run_round "$proxy_port" "$work/upload_16M.bin" "$uploads_16m")
  http=$(calc 'n * 16 * 1.048576 / (e - s)' n="$requests" s="$start" e="$end")
  read -r requests start end < <(run_round "$proxy_port" "$work/upload_16M.bin" "$uploads_16m" \
    "https://127.0.0.1:$tls_port" --cacert "$work/ca.pem")
  https=$(calc 'n * 16 * 1.048576 / (e - s)' n="$requests" s="$start" e="$end")
  stop_proxy
  printf '%-8s %10.1f %10.1f %8.2f\n' "$workers" "$http" "$https" "$(calc 'h / p' h="$https" p="$http")"
done
