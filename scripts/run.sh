#!/usr/bin/env bash
# Builds the program and starts it; "scripts/run.sh FILE" scans FILE straight away.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
cmake --build build -j"$(nproc)" --target pst-recovery
exec build/pst-recovery "$@"
