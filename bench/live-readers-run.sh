#!/usr/bin/env bash
# The relay's latency with and without live-map readers: one server with [http], the load tool
# run twice against it at the same rate, first alone, then with N WebSocket readers reading the
# status document once a second. Everything stops by itself.
#   bench/live-readers-run.sh [readers=10] [rate=5000] [seconds=10] [pilots=5000] [atcs=500]
set -euo pipefail
cd "$(dirname "$0")/.."
readers=${1:-10} rate=${2:-5000} seconds=${3:-10} pilots=${4:-5000} atcs=${5:-500}
dir=$(mktemp -d /tmp/kel-live-readers.XXXXXX)
printf '[password]\r\nclient=pw\r\nadmin=a\r\nmeteo=m\r\n[connect]\r\nport=0\r\n[inactiv]\r\navion=3600\r\n[http]\r\nport=0\r\n' \
  >"$dir/server.ini"
(cd "$dir" && exec taskset -c 1 "$OLDPWD/build/kelmorant" --headless >out.txt 2>err.txt) &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 50); do grep -q '^http:' "$dir/out.txt" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^listen://p' "$dir/out.txt")
http=$(sed -n 's/^http://p' "$dir/out.txt")
load=(build/bench/kel_load --mode pilot --port "$port" --server-pid "$server" --pilots "$pilots" --atcs "$atcs"
  --rate "$rate" --seconds "$seconds" --tool-cpu 0)
echo "== without readers"
"${load[@]}"
echo "== with $readers live readers"
taskset -c 0 build/bench/kel_live_readers --port "$http" --readers "$readers" --seconds $((seconds + 60)) &
readersPid=$!
sleep 2
"${load[@]}"
# What the status document cost the loop while the readers were there.
curl -s "http://127.0.0.1:$http/metrics" | grep '^kel_status_\|^kel_loop_lag\|^kel_live_readers' || true
kill "$readersPid" 2>/dev/null || true
wait "$readersPid" 2>/dev/null || true
