#!/usr/bin/env bash
# Time from a flight plan filing to its acknowledgement: one server alone, then the first of two
# cluster nodes around a local nats-server (JetStream with its store on disk), FILINGS filings
# each, one after another, ROUNDS times. Prints one line per setting and round.
#   unshare -n bash -c 'ip link set lo up && bench/scripts/filing.sh build/kelmorant build/bench/kel_filing_latency'
set -euo pipefail
server=$(realpath "$1"); tool=$(realpath "$2"); filings=${FILINGS:-2000}
work=$(mktemp -d)
pids=()
cleanup() { for pid in "${pids[@]}" ${broker:-}; do kill -TERM "$pid" 2>/dev/null || true; done; sleep 1; rm -rf "$work"; }
trap cleanup EXIT

node() {  # node DIR [cluster section] -> starts a server in DIR; its port in $port
  mkdir -p "$1"
  printf '[password]\r\nclient=pw\r\nadmin=adminpw\r\nmeteo=meteopw\r\n[connect]\r\nport=0\r\n[inactiv]\r\navion=300\r\n%s' \
    "${2:-}" >"$1/server.ini"
  (cd "$1" && exec "$server" --headless >"$1/out" 2>"$1/err") &
  pids+=($!)
  for _ in $(seq 100); do
    port=$(sed -n 's/^listen://p' "$1/out")
    [ -n "$port" ] && return
    sleep 0.1
  done
  echo "no port from $1: $(cat "$1/err")" >&2; exit 1
}

stop_all() {
  for pid in "${pids[@]}"; do kill -TERM "$pid"; done
  for pid in "${pids[@]}"; do wait "$pid" || true; done
  pids=()
}

nats-server -js -a 127.0.0.1 -p 14222 -sd "$work/store" >"$work/nats.log" 2>&1 &
broker=$!
sleep 1
cluster=$'[cluster]\r\nnats=nats://127.0.0.1:14222\r\nnode=%s\r\n'
# Alternately, so that the disk's and the machine's moods fall on both alike.
for round in $(seq "${ROUNDS:-2}"); do
  echo "round $round ($(cut -d' ' -f1-3 /proc/loadavg) load)"
  node "$work/alone$round"
  echo "  alone:      $("$tool" --port "$port" --password pw --filings "$filings")"
  stop_all
  node "$work/b$round" "$(printf "$cluster" b)"
  node "$work/a$round" "$(printf "$cluster" a)"
  echo "  two nodes:  $("$tool" --port "$port" --password pw --filings "$filings")"
  stop_all
done
kill -TERM "$broker"
wait "$broker" || true
broker=""
