#!/usr/bin/env bash
# Installs the Debian 12 packages a build needs:
#   scripts/install-deps.sh run    what building and running the program needs
#   scripts/install-deps.sh test   that, and the tests' libraries, servers and
#                                  independent readers (the default)
#   scripts/install-deps.sh --check run|test
#                                  only says (by its exit status) whether they are there
# As root it runs apt-get (and npm for the tests' readers); otherwise it prints
# the line to run and fails.
set -euo pipefail

check_only=0
if [ "${1:-}" = "--check" ]; then
  check_only=1
  shift
fi
mode=${1:-test}
case "$mode" in
  run|test) ;;
  *) echo "usage: $0 [--check] run|test" >&2; exit 2 ;;
esac

# Building and running the program: the compiler and build tools, the
# libraries it links (VMime's static library with ICU, which VMime converts
# charsets with; GnuTLS's header, the library itself being loaded at run
# time), the helper programs' run-time needs (Ghostscript for PDF, WebKitGTK
# for the print helper), icons, fonts and the desktop opener.
packages=(
  build-essential cmake ninja-build pkg-config lld
  zlib1g-dev libvmime-dev libicu-dev libgnutls28-dev libgsf-1-dev
  libwxgtk3.2-dev libwxgtk-webview3.2-dev adwaita-icon-theme
  xdg-utils
  ghostscript libwebkit2gtk-4.0-dev fonts-noto-cjk
)
npm_packages=()
if [ "$mode" = test ]; then
  # The tests and benchmarks: GoogleTest and Google Benchmark, the IMAP
  # server they start, virtual displays, a window manager for them and
  # screenshots, and the readers that check what the program writes.
  packages+=(
    python3 dovecot-imapd openssl
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    pst-utils pff-tools
    python3-olefile libolecf-utils nodejs
    xvfb xauth openbox imagemagick
    unrtf libxml2-utils poppler-utils
    undbx
  )
  # Some builds of nodejs bring npm along; Debian's own needs the npm package.
  command -v npm >/dev/null 2>&1 || packages+=(npm)
  # Readers from the npm registry that the tests run as independent references,
  # installed globally (the tests find them through NODE_PATH=$(npm root -g)).
  npm_packages=(
    rtf-stream-parser@3.8.1   # de-encapsulates HTML and text from RTF
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
npm_missing=()
if [ ${#npm_packages[@]} -gt 0 ] && command -v npm >/dev/null 2>&1; then
  for p in "${npm_packages[@]}"; do
    npm ls -g --depth=0 "${p%@*}" >/dev/null 2>&1 || npm_missing+=("$p")
  done
elif [ ${#npm_packages[@]} -gt 0 ]; then
  npm_missing=("${npm_packages[@]}")
fi
if [ "$check_only" -eq 1 ]; then
  [ ${#missing[@]} -eq 0 ] && [ ${#npm_missing[@]} -eq 0 ]
  exit
fi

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

if [ ${#npm_packages[@]} -gt 0 ]; then
  command -v npm >/dev/null 2>&1 || { echo "npm is missing: install nodejs and npm first" >&2; exit 1; }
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
fi
