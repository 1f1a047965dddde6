#!/usr/bin/env bash
# Sets up the machine, builds the module and the host, and runs the host's
# built-in demonstration on a temporary framework root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
scripts/build.sh >/dev/null
exec "${BUILD_DIR:-build}/host/vorn_host/vorn-host" demo "$@"
