#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libhttp-parser-dev rapidjson-dev libssl-dev libsqlite3-dev libpq-dev libasio-dev zlib1g-dev libmagic-dev libsimdjson-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format-14 clang-tidy-14
  curl wget openssl python3 python3-requests python3-werkzeug python3-multipart libcgi-pm-perl php-cli ruby-rack
  nodejs chromium libnss3-tools systemd libnotify-bin
  squid-openssl haproxy c-icap logrotate nftables iproute2 ca-certificates postgresql
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The npm client tests need npm: Debian's nodejs comes without it, other
# builds of nodejs (whose packages would clash with Debian's npm) bring it.
command -v npm >/dev/null || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
