#!/usr/bin/env bash
# Builds everything and runs every test: the plain build, then the engine
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test

jobs=$(nproc)
# Many tests mostly wait (on a virtual display, a server, a helper program,
# a file being synced): twice as many tests as cores keep the cores busy.
# PSTR_TEST_JOBS sets another number (the tests must pass at three times the
# cores with as many busy processes beside them).
test_jobs=${PSTR_TEST_JOBS:-$((jobs * 2))}

# Optimised without debug information, and the sanitizer build with line
# tables only in the code under test: compiling is most of this script's
# time. Each test program runs as four CTest tests (PSTR_TEST_SHARDS, see
# tests/CMakeLists.txt) rather than one process per test.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DPSTR_BUILD_TESTS=ON -DPSTR_TEST_SHARDS=4 -DPSTR_WERROR=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$test_jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1" \
  -DPSTR_SANITIZE=ON -DPSTR_ENGINE_ONLY=ON -DPSTR_BUILD_TESTS=ON -DPSTR_TEST_SHARDS=4 -DPSTR_TEST_DEBUG_INFO=OFF -DPSTR_WERROR=ON
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$test_jobs"
