#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for SECONDS (default 20)
# from the seed corpus. A long run: scripts/fuzz.sh 3600
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEL_WERROR=ON -DKEL_FUZZ=ON \
  -DKEL_WITH_QT=OFF -DKEL_WITH_MAP=OFF -DKEL_BUILD_TESTS=OFF -DKEL_BUILD_BENCH=OFF >/dev/null
ninja -C build-fuzz

failed=0
for target in framing ini datetime fpfile dispatcher; do
  work="build-fuzz/corpus/$target"
  mkdir -p "$work"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1)
  [ -f "tests/fuzz/$target.dict" ] && options+=(-dict="tests/fuzz/$target.dict")
  # New inputs go to the build folder; the committed seeds stay as they are.
  if "build-fuzz/tests/fuzz/${target}_fuzz" "${options[@]}" "$work" "tests/fuzz/corpus/$target" \
    >"build-fuzz/$target.log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "build-fuzz/$target.log" | grep -o '[0-9]*$')
    echo "fuzz $target: ${runs:-?} executions, no failure"
  else
    echo "fuzz $target: FAILED (build-fuzz/$target.log)"
    tail -n 40 "build-fuzz/$target.log"
    failed=1
  fi
done
exit "$failed"
