#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test. In CI (CI set)
# or with --hardening, the sanitizer builds and the fuzz runs come first
# (scripts/ci-hardening.sh), so that the last line is the suite's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
if [ -n "${CI:-}" ]; then
  scripts/check-format.sh
  scripts/build.sh -DVORN_WERROR=ON
else
  scripts/build.sh
fi
if [ -n "${CI:-}" ] || [ "${1:-}" = "--hardening" ]; then
  scripts/ci-hardening.sh
fi
ctest --test-dir "${BUILD_DIR:-build}" -j"$(nproc)" --output-on-failure
