# Sourced after bench/bench_common.sh by the scripts that measure vorn-host
# proxy with bench/load_generator.c against bench/sink.c. They set first
# vorn_host, load_generator, proxy_cpus, load_cpus, seconds and, before the
# first round, upstream_port.

# Starts a proxy on the proxy cores: start_proxy NAME WORKERS judged|bypassed
# [OPTION...]; sets port[NAME] and pid[NAME]. Its root is root_of[NAME], by
# default $work/root. A proxy given netns[NAME] runs in that network
# namespace, and its rounds go to upstream[NAME] there.
declare -A port pid root_of netns upstream
start_proxy() {
  local name=$1 workers=$2 mode=$3 bypass=() inside=()
  shift 3
  [ "$mode" = bypassed ] && bypass=(--bypass)
  [ -n "${netns[$name]:-}" ] && inside=(ip netns exec "${netns[$name]}")
  "${inside[@]}" taskset -c "${cpus:-$proxy_cpus}" "$vorn_host" proxy --root "${root_of[$name]:-$work/root}" \
    --listen 127.0.0.1:0 --workers "$workers" \
    "${bypass[@]}" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  pid[$name]=$!
  pids+=($!)
  port[$name]=$(await_line "$work/$name.out" 'listening on 127\.0\.0\.1:[0-9]+' | sed 's/.*://')
}
stop_proxy() {
  kill "${pid[$1]}"
  wait "${pid[$1]}" 2>/dev/null || true
}

# One round against proxy NAME: prints requests per second.
run_round() {
  local name=$1 size=$2 clients=$3 requests=${4:-0} result body_type= inside=()
  [[ $size == json* ]] && body_type=application/json
  [ -n "${netns[$name]:-}" ] && inside=(ip netns exec "${netns[$name]}")
  result=$(BENCH_BODY_TYPE=$body_type "${inside[@]}" taskset -c "$load_cpus" "$load_generator" "${port[$name]}" \
    "${upstream[$name]:-$upstream_port}" "$work/upload_$size.bin" "$clients" "$seconds" "$requests") ||
    { echo "$bench_name: round against $name failed: $result" >&2; exit 1; }
  read -r _ answered _ elapsed _ _ <<<"$result"
  calc 'n / s' n="$answered" s="$elapsed"
}
