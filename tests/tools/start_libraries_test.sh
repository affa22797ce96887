#!/usr/bin/env bash
# What our programs load at start: GnuTLS (and GNU SASL, which only VMime's
# messaging needs) never, as GnuTLS is loaded by the first secured
# connection; libgsf never, as it is loaded by the first compound file
# made; and with VMime linked from its static library, no VMime and none of
# the libraries its shared build brings.
#   start_libraries_test.sh VMIME_STATIC(0|1) PROGRAM...
set -u
export LC_ALL=C
static="$1"
shift
failed=0
for program in "$@"; do
  name=$(basename "$program")
  needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  if [ -z "$needed" ]; then
    echo "FAIL: $name: readelf lists no needed library"
    failed=$((failed + 1))
    continue
  fi
  for library in $needed; do
    case $library in
      libgnutls* | libgsasl* | libgsf*) echo "FAIL: $name needs $library"; failed=$((failed + 1)) ;;
      libvmime*) [ "$static" = 1 ] && { echo "FAIL: $name needs $library"; failed=$((failed + 1)); } ;;
    esac
  done
  if [ "$static" = 1 ]; then
    loaded=$(ldd "$program" | grep -E -o '^\s*(libvmime|libgnutls|libgsasl|libp11-kit|libnettle|libhogweed)[^ ]*')
    if [ -n "$loaded" ]; then
      echo "FAIL: $name loads at start:" $loaded
      failed=$((failed + 1))
    fi
  fi
done
[ "$failed" -eq 0 ] && echo "OK: $# programs"
exit $((failed > 0))
