#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Packages already present are skipped; `apt-get update` runs once, and only
# when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3 clang lld
  libboost-thread1.74-dev libboost-system1.74-dev libboost-filesystem1.74-dev
  libboost-serialization1.74-dev libboost-regex1.74-dev libboost-date-time1.74-dev
  libboost1.74-dev
  libssl-dev openssl libsqlite3-dev sqlite3
  libthrift-dev thrift-compiler
  libjsoncpp-dev librapidxml-dev zlib1g-dev libicu-dev uuid-dev libarchive-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nginx-light libnginx-mod-stream libcurl4-openssl-dev
  util-linux iproute2
  tmux
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
