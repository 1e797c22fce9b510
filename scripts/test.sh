#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test twice: in the optimised build users get,
# then under AddressSanitizer and UndefinedBehaviorSanitizer; then each fuzz target briefly; then
# builds the Debian package and checks it. The project's own builds treat warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEL_WERROR=ON -DKEL_BUILD_TESTS=ON -DKEL_BUILD_BENCH=ON
ninja -C build
(cd build && ctest --output-on-failure --timeout 120) | tee build/ctest.log

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKEL_WERROR=ON -DKEL_SANITIZE=ON -DKEL_BUILD_TESTS=ON \
  -DKEL_BUILD_BENCH=OFF
ninja -C build-asan
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd build-asan && ctest --output-on-failure --timeout 300) | tee build-asan/ctest.log

# Every fuzz target for a short, bounded run from the seed corpus (a long run: scripts/fuzz.sh 3600).
scripts/fuzz.sh 20 | tee build/fuzz-summary.log

# The package as a user builds it, then its checks; its server runs after every other test's.
scripts/package.sh | tee build/package-build.log
scripts/check-package.sh "$(tail -n 1 build/package-build.log)" | tee build/package-check.log

# One closing line for the whole run: both ctest runs, the fuzz targets and the package checks.
count() { grep -o 'tests failed out of [0-9]*' "$1" | grep -o '[0-9]*$'; }
tests=$(($(count build/ctest.log) + $(count build-asan/ctest.log)))
fuzzed=$(grep -c "no failure" build/fuzz-summary.log)
packaged=$(sed -n 's/^package: \([0-9]*\) checks passed$/\1/p' build/package-check.log)
echo "$((tests + fuzzed + packaged)) passed, 0 failed"
