#!/usr/bin/env bash
# Builds the program and starts it; "scripts/run.sh FILE" scans FILE straight away.
# Installs only what the program needs; the tests are built too when their
# packages are there (scripts/test.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
tests=OFF
scripts/install-deps.sh --check test && tests=ON
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DPSTR_BUILD_TESTS="$tests" >/dev/null
# The window starts the helper programs from its own folder: the engine
# program (PST, MSG and the item documents), the print helper and the PDF
# converter.
cmake --build build -j"$(nproc)" --target pst-recovery pst-engine pst-print-helper pst-pdf-converter
exec build/pst-recovery "$@"
