#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need. As root it runs
# apt-get; otherwise it prints the apt-get line to run and fails.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3 lld
  zlib1g-dev libvmime-dev libgnutls28-dev
  dovecot-imapd openssl
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  pst-utils pff-tools
  libgsf-1-dev python3-olefile libolecf-utils nodejs
  libwxgtk3.2-dev libwxgtk-webview3.2-dev adwaita-icon-theme
  xdg-utils
  xvfb xauth imagemagick
  unrtf libxml2-utils
  ghostscript poppler-utils libwebkit2gtk-4.0-dev fonts-noto-cjk
  undbx
)
# Some builds of nodejs bring npm along; Debian's own needs the npm package.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "Missing packages. Run as root:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi

# Readers from the npm registry that the tests run as independent references,
# installed globally (the tests find them through NODE_PATH=$(npm root -g)).
command -v npm >/dev/null 2>&1 || { echo "npm is missing: install nodejs and npm first" >&2; exit 1; }
npm_packages=(
  rtf-stream-parser@3.8.1   # de-encapsulates HTML and text from RTF
)
npm_missing=()
for p in "${npm_packages[@]}"; do
  npm ls -g --depth=0 "${p%@*}" >/dev/null 2>&1 || npm_missing+=("$p")
done
if [ ${#npm_missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    npm install -g --no-audit --no-fund "${npm_missing[@]}"
  else
    echo "Missing npm packages. Run as root:" >&2
    echo "  npm install -g ${npm_missing[*]}" >&2
    exit 1
  fi
fi
