# Sourced by the benchmark scripts, which set `bench_name` first: a work
# directory ($work) removed at exit with every process listed in $pids,
# await_line, calc, median and status_mib.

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

# A status field of a process in MiB: status_mib PID VmRSS|VmHWM
status_mib() { awk -v field="$2:" '$1 == field { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
