# Sourced by the benchmark scripts, which set `bench_name` first: a work
# directory ($work) removed at exit with every process listed in $pids,
# await_line and free_port.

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

# A TCP port on 127.0.0.1 that nothing listens on now.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
