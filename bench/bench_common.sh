# Sourced by the benchmark scripts, which set `bench_name` first: a work
# directory ($work) removed at exit with every process listed in $pids,
# await_line, calc, median, status_mib, free_port, squid_user and
# squid_bench_lines.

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
  for _ in $(seq 1 400); do
    if grep -Eo "$pattern" "$file" 2>/dev/null | head -1 | grep .; then return 0; fi
    sleep 0.05
  done
  echo "$bench_name: nothing like '$pattern' in $file:" >&2
  cat "$file" >&2
  return 1
}

# awk does the arithmetic: calc 'EXPRESSION' [NAME=VALUE...]
calc() {
  local expression=$1 variables=()
  shift
  for assignment in "$@"; do variables+=(-v "$assignment"); done
  awk "${variables[@]}" "BEGIN { printf \"%.6f\", $expression }"
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.6f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# The user Squid runs as when started by root: its build's default.
squid_user() {
  local user
  user=$(squid -v | grep -o -- '--with-default-user=[A-Za-z0-9_-]*' | cut -d= -f2)
  echo "${user:-nobody}"
}

# The squid.conf lines the ICAP benchmarks share: loopback clients to
# loopback origins only, no cache, state and logs in DIR.
squid_bench_lines() {
  local dir=$1
  cat <<CONF
acl loopback src 127.0.0.0/8
acl to_loopback dst 127.0.0.0/8 ::1
http_access deny !to_loopback
http_access allow loopback
http_access deny all
cache deny all
cache_mem 8 MB
pid_filename $dir/squid.pid
cache_log $dir/cache.log
access_log none
coredump_dir $dir
visible_hostname vorn-icap-bench
shutdown_lifetime 1 seconds
max_filedescriptors 4096
dns_nameservers 127.0.0.1
pinger_enable off
icp_port 0
CONF
}

# A status field of a process in MiB: status_mib PID VmRSS|VmHWM
status_mib() { awk -v field="$2:" '$1 == field { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
