#!/usr/bin/env bash
# Sets up the machine, builds the module and the host, and runs the host's
# built-in demonstration on a temporary framework root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
echo "demo: building the module and vorn-host in ${BUILD_DIR:-build}/ (the first build takes a few minutes)" >&2
scripts/build.sh >/dev/null
exec "${BUILD_DIR:-build}/host/vorn_host/vorn-host" demo "$@"
