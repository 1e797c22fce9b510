#!/usr/bin/env bash
# System calls per pilot report: the server (or kel_floor) is counted through two load-tool runs
# that differ only in the length of the measured window (same seed, same set-up); the
# difference of the counts over the difference of the reports is the cost of a report alone.
#   [COUNTER=perf|strace|callgrind] [RATE=2000] bench/scripts/syscalls.sh SERVER LOADTOOL [short-s long-s] [kel_load flags...]
# COUNTER=perf (the default) counts with the kernel's system-call tracepoints (`perf stat`, the
# tracefs mounted on /sys/kernel/tracing), which leaves the server's speed alone; strace -c
# stops the server at every call, so at 2000 reports/s it falls behind and batches reports.
# COUNTER=callgrind counts the server's own instructions instead (user space: protocol, event
# loop and system-call wrappers); it runs the server some 50 times slower, so give a RATE it
# keeps up with (a few hundred reports/s).
# Run it in a private network namespace so that no other server collides with it:
#   unshare -n bash -c 'ip link set lo up && bench/scripts/syscalls.sh build/kelmorant build/bench/kel_load'
set -euo pipefail
server=$(realpath "$1"); tool=$(realpath "$2"); short=${3:-3}; long=${4:-23}; shift 4 || shift $#
rate=${RATE:-2000}
flags=(--mode pilot --pilots 2000 --atcs 180 --rate "$rate" "$@")
counter=${COUNTER:-perf}
events=raw_syscalls:sys_enter
for call in sendto recvfrom epoll_wait epoll_pwait epoll_ctl read write writev io_uring_enter; do
  events+=",syscalls:sys_enter_$call"
done
# An io_uring_enter either submits, waits, or both; counted a second time when it waits.
waits=(-e syscalls:sys_enter_io_uring_enter --filter 'min_complete > 0')

run() {  # run <seconds> <out>: one server under strace, one tool run; prints the tool's exit status
  local dir; dir=$(mktemp -d)
  printf '[password]\r\nclient=pw\r\nadmin=a\r\nmeteo=m\r\n[connect]\r\nport=0\r\n[inactiv]\r\navion=3600\r\n' >"$dir/server.ini"
  if [ "$counter" = strace ]; then
    (cd "$dir" && exec strace -f -c -o "$2" "$server" --headless >"$dir/out" 2>&1) &
  elif [ "$counter" = callgrind ]; then
    (cd "$dir" && exec valgrind --tool=callgrind --callgrind-out-file="$2" "$server" --headless >"$dir/out" 2>&1) &
  else
    (cd "$dir" && exec perf stat -x, -o "$2" -e "$events" "${waits[@]}" -- "$server" --headless >"$dir/out" 2>&1) &
  fi
  local tracer=$!
  local port=""
  for _ in $(seq 300); do
    port=$(sed -n 's/^listen:\s*//p' "$dir/out" 2>/dev/null | tr -d '\r')
    [ -n "$port" ] && break
    sleep 0.1
  done
  local pid=$tracer  # valgrind runs the server in its own process; the other counters start it as a child
  [ "$counter" = callgrind ] || pid=$(pgrep -P "$tracer" | head -n 1)
  local status=0
  "$tool" "${flags[@]}" --seconds "$1" --port "$port" --server-pid "$pid" >"$2.tool" 2>&1 || status=$?
  kill -TERM "$pid"
  wait "$tracer" || true
  rm -rf "$dir"
  echo "$status"
}

out=$(mktemp -d)
s1=$(run "$short" "$out/short")
s2=$(run "$long" "$out/long")
echo "tool exit status: $s1 (short), $s2 (long)"
grep -E "missing|unexpected" "$out/long.tool" | head -4
python3 - "$out/short" "$out/long" "$short" "$long" "$rate" <<'PY'
import sys
def counts(path):
    c = {}
    for line in open(path):
        f = line.split(",") if "," in line else line.split()
        if len(f) >= 3 and ":sys_enter" in f[2]:  # perf stat -x,: value,unit,event,...
            name = "all" if f[2].startswith("raw_") else f[2].split("sys_enter_")[1]
            c[name + " (waiting)" if name in c else name] = int(f[0])
        elif len(f) == 2 and f[0] == "summary:":  # callgrind
            c["instructions"] = int(f[1])
        elif len(f) >= 5 and f[0][0].isdigit() and f[-1] != "total":  # strace -c
            c[f[-1]] = int(f[3])
    return c
a, b = counts(sys.argv[1]), counts(sys.argv[2])
reports = (float(sys.argv[4]) - float(sys.argv[3])) * float(sys.argv[5])
per = {k: (b.get(k, 0) - a.get(k, 0)) / reports for k in set(a) | set(b)}
total = per.pop("all", None)
waiting = per.pop("io_uring_enter (waiting)", None)
if "instructions" in per:
    print("per pilot report (%d reports): %.0f instructions of the server" % (reports, per["instructions"]))
    sys.exit(0)
print("per pilot report (%d reports): %.2f system calls" % (reports, total if total is not None else sum(per.values())))
for k, v in sorted(per.items(), key=lambda x: -x[1]):
    if abs(v) < 0.005: continue
    print("  %-14s %.2f" % (k, v))
    if k == "io_uring_enter" and waiting is not None: print("    of which wait %.2f" % waiting)
PY
