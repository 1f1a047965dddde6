#!/usr/bin/env bash
# The hardening checks of CI, each in a build directory of its own:
#   1. the whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer;
#   2. the concurrency tests (ctest label "concurrency") under ThreadSanitizer;
#   3. the fuzz targets (clang): every seed and past crasher replayed, then a
#      short run of each that fails on any crash, timeout, leak or out-of-memory.
# FUZZ_SECONDS sets the length of each short run (default 15), HARDENING_JOBS
# the parallel jobs (default: the cores), HARDENING_BUILD_PREFIX where the
# three build directories go (default build: build-asan, build-tsan, build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${HARDENING_JOBS:-$(nproc)}
fuzz_seconds=${FUZZ_SECONDS:-15}
prefix=${HARDENING_BUILD_PREFIX:-build}
# Every sanitizer report fails its test; reports name their source lines.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/cmake/tsan-suppressions.txt}

# -O1 with line tables: half the compile time of -O2 -g, and still readable
# reports. The benchmarks are left out.
configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON "$@" >/dev/null
}

echo "hardening: test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
configure "$prefix-asan" -DVORN_SANITIZE=address
ninja -C "$prefix-asan" -j"$jobs"
ctest --test-dir "$prefix-asan" -j"$jobs" --output-on-failure

echo "hardening: concurrency tests under ThreadSanitizer"
configure "$prefix-tsan" -DVORN_SANITIZE=thread
ninja -C "$prefix-tsan" -j"$jobs" module_concurrency_test concurrency_soak_test policy_refresh_race_test \
  audit_store_test
ctest --test-dir "$prefix-tsan" -L concurrency --output-on-failure

echo "hardening: fuzz targets"
fuzz_targets=(json white_list string_table log_config traffic_dump_settings multipart_engine multipart_capture media_type inflate webmail carrier_scan resumable module_filter icap_framer client_hello)
fuzz_build="$prefix-fuzz"
CC=clang-14 CXX=clang++-14 configure "$fuzz_build" -DVORN_SANITIZE=address -DVORN_BUILD_FUZZERS=ON
ninja -C "$fuzz_build" -j"$jobs" "${fuzz_targets[@]/%/_fuzzer}"
ctest --test-dir "$fuzz_build" -L fuzz-replay --output-on-failure
rm -rf "$fuzz_build/fuzz-work"
# Two targets at a time, one per core of a CI machine.
half=$(( ${#fuzz_targets[@]} / 2 ))
scripts/fuzz-run.sh --seconds "$fuzz_seconds" --build "$fuzz_build" --work "$fuzz_build/fuzz-work" "${fuzz_targets[@]:0:$half}" &
first=$!
status=0
scripts/fuzz-run.sh --seconds "$fuzz_seconds" --build "$fuzz_build" --work "$fuzz_build/fuzz-work" "${fuzz_targets[@]:$half}" || status=1
wait "$first" || status=1
exit $status
