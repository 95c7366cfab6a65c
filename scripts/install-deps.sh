#!/usr/bin/env bash
# Installs the Debian packages the whole system needs, only those that are missing.
# Quiet when nothing is missing; runs apt-get update only when something must be installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config python3 python3-cryptography python3-dateutil tzdata
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-psql postgresql-15 qt6-positioning-dev qt6-svg-dev qt6-l10n-tools
  libprotobuf-dev protobuf-compiler
  libnats-dev nats-server
  libzstd-dev zstd
  libarchive-dev libarchive-tools
  libical-dev
  llvm
  prometheus-cpp-dev prometheus-pushgateway
  libcivetweb-dev libcurl4-openssl-dev curl nginx-light
  libcups2-dev
  libssl-dev openssl ca-certificates zlib1g-dev libsqlite3-dev
  libfontconfig-dev libfreetype-dev fonts-dejavu-core
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth libxcb1-dev qt6-image-formats-plugins
  dbus-daemon
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
