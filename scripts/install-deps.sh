#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need. As root it runs
# apt-get; otherwise it prints the apt-get line to run and fails.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3
  zlib1g-dev libvmime-dev libgnutls28-dev
  dovecot-imapd openssl
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  pst-utils pff-tools
  libgsf-1-dev python3-olefile libolecf-utils nodejs
  unrtf
)
# Some builds of nodejs bring npm along; Debian's own needs the npm package.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing packages. Run as root:" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi
