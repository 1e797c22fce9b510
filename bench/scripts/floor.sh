#!/usr/bin/env bash
# Server CPU per report against the floor: the same load-tool run (still pilots, so that
# kel_floor's kept recipients hold) against the server and against kel_floor, alternately,
# ROUNDS times, tool and relay pinned apart. Prints each run's CPU line. SERVER may be several
# binaries joined by commas (before and after, say): each round runs every one, then the floor.
#   bench/scripts/floor.sh SERVER[,SERVER...] FLOOR LOADTOOL [kel_load flags...]
# In a private network namespace:
#   unshare -n bash -c 'ip link set lo up && bench/scripts/floor.sh build/kelmorant build/bench/kel_floor build/bench/kel_load'
set -euo pipefail
IFS=, read -r -a servers <<<"$1"; floor=$(realpath "$2"); tool=$(realpath "$3"); shift 3
flags=(--mode pilot --pilots 2000 --atcs 180 --rate 2000 --seconds 10 --step-nm 0 --tool-cpu 0 --server-cpu 1 "$@")

against_server() {  # against_server <binary>
  echo "  server $1:"
  "$tool" "${flags[@]}" --server "$(realpath "$1")" | grep -E "server CPU|missing [0-9]+, unexpected|latency" |
    sed 's/^/  server: /'
}

against_floor() {
  local out; out=$(mktemp)
  "$floor" >"$out" &
  local pid=$!
  local port=""
  for _ in $(seq 50); do
    port=$(sed -n 's/^listen://p' "$out")
    [ -n "$port" ] && break
    sleep 0.1
  done
  "$tool" "${flags[@]}" --port "$port" --server-pid "$pid" | grep -E "server CPU|missing [0-9]+, unexpected|latency" |
    sed 's/^/  floor:  /'
  kill -TERM "$pid"
  wait "$pid" || true
  rm -f "$out"
}

for round in $(seq "${ROUNDS:-3}"); do
  echo "round $round ($(cut -d' ' -f1-3 /proc/loadavg) load)"
  for server in "${servers[@]}"; do against_server "$server"; done
  against_floor
done
