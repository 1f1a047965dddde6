# Sourced by the benchmark scripts right after they set `build` (the build
# directory) and `bench_name`: the build's programs they drive (VORN_HOST
# names another build's vorn-host) and the checks that stop a benchmark
# with one line before it starts anything.

vorn_host=${VORN_HOST:-$build/host/vorn_host/vorn-host}
load_generator=$build/bench/vorn_load_generator
sink=$build/bench/vorn_sink
md5_rate=$build/bench/md5_rate

# require_programs PATH...: each must be an executable of the build.
require_programs() {
  for program in "$@"; do
    [ -x "$program" ] || { echo "$bench_name: no $program (build the project first)" >&2; exit 1; }
  done
}

# require_command COMMAND WHERE: COMMAND must be on PATH; WHERE says how to get it.
require_command() {
  command -v "$1" >/dev/null || { echo "$bench_name: $1 is not installed ($2)" >&2; exit 1; }
}
