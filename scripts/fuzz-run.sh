#!/usr/bin/env bash
# Runs fuzz targets of a build configured with VORN_BUILD_FUZZERS=ON, each for
# a time, from its committed seed corpus (fuzz/corpus/<target>) into a work
# directory, and prints per target the executions and the coverage reached.
#
#   scripts/fuzz-run.sh [--fork N] [--keep-going] --seconds S --build DIR --work DIR TARGET...
#
# Without --keep-going the first crash, timeout, leak or out-of-memory of any
# target fails the run (exit 1). With --keep-going (for long runs) libFuzzer
# goes on after them and the artifacts are kept in DIR/<target>/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."

fork=0
keep_going=0
seconds=""
build=""
work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --fork) fork=$2; shift 2 ;;
    --keep-going) keep_going=1; shift ;;
    --seconds) seconds=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) break ;;
  esac
done
[ -n "$seconds" ] && [ -n "$build" ] && [ -n "$work" ] && [ $# -gt 0 ] || {
  sed -n '6p' "$0" >&2
  exit 2
}

dictionary_of() {
  case "$1" in
    module_filter) echo fuzz/dict/module_filter.dict ;;
    multipart_engine) echo fuzz/dict/multipart.dict ;;
    webmail) echo fuzz/dict/webmail.dict ;;
    resumable) echo fuzz/dict/resumable.dict ;;
    json | white_list) echo fuzz/dict/json.dict ;;
  esac
}

status=0
for target in "$@"; do
  binary="$build/fuzz/${target}_fuzzer"
  corpus="$work/$target/corpus"
  artifacts="$work/$target/artifacts"
  mkdir -p "$corpus" "$artifacts"
  cp -n fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true
  options=(-max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=256 -timeout=5
           -artifact_prefix="$artifacts/" -print_final_stats=1)
  dictionary=$(dictionary_of "$target")
  [ -n "$dictionary" ] && options+=(-dict="$dictionary")
  [ "$fork" -gt 0 ] && options+=(-fork="$fork")
  [ "$keep_going" -eq 1 ] && options+=(-ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  log="$work/$target/fuzz.log"
  if ! "$binary" "${options[@]}" "$corpus" >"$log" 2>&1; then
    status=1
    echo "fuzz: $target failed; the last lines of $log:" >&2
    tail -n 40 "$log" >&2
  fi
  # The last status line carries the totals: "#<executions> ... cov: <edges> ft: <features>".
  stats=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  echo "fuzz: $target: $(echo "$stats" | grep -oE '^#[0-9]+' | tr -d '#') executions," \
       "cov $(echo "$stats" | grep -oE 'cov: [0-9]+' | cut -d' ' -f2)," \
       "ft $(echo "$stats" | grep -oE 'ft: [0-9]+' | cut -d' ' -f2)," \
       "$(ls "$artifacts" | wc -l) artifacts"
done
exit $status
