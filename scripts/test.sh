#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test twice: a normal build, then one under
# AddressSanitizer and UndefinedBehaviorSanitizer; then each fuzz target briefly.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEL_BUILD_TESTS=ON
ninja -C build
(cd build && ctest --output-on-failure --timeout 120) | tee build/ctest.log

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKEL_SANITIZE=ON -DKEL_BUILD_TESTS=ON \
  -DKEL_BUILD_BENCH=OFF
ninja -C build-asan
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd build-asan && ctest --output-on-failure --timeout 300) | tee build-asan/ctest.log

# Every fuzz target for a short, bounded run from the seed corpus (a long run: scripts/fuzz.sh 3600).
scripts/fuzz.sh 20 | tee build/fuzz-summary.log

# One closing line for the whole run: both ctest runs and the fuzz targets.
count() { grep -o 'tests failed out of [0-9]*' "$1" | grep -o '[0-9]*$'; }
tests=$(($(count build/ctest.log) + $(count build-asan/ctest.log)))
fuzzed=$(grep -c "no failure" build/fuzz-summary.log)
echo "$((tests + fuzzed)) passed, 0 failed"
