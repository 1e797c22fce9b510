#!/usr/bin/env python3
"""Instructions per report by function: a loaded callgrind profile minus an idle one.

  valgrind --tool=callgrind --callgrind-out-file=pilot.out build/bench/kel_workload pilot
  valgrind --tool=callgrind --callgrind-out-file=idle.out build/bench/kel_workload idle
  bench/scripts/callgrind-diff.py pilot.out idle.out 18000 [top]
"""
import re
import subprocess
import sys


def load(path):
    out = subprocess.run(["callgrind_annotate", "--inclusive=no", "--threshold=100", "--auto=no", path],
                         capture_output=True, text=True, check=True).stdout
    costs = {}
    for line in out.splitlines():
        m = re.match(r"\s*([\d,]+)\s+\([^)]*\)\s+(.*)", line)
        if not m or "PROGRAM TOTALS" in line:
            continue
        name = re.sub(r"\s*\[/.*\]$", "", m.group(2)).strip()
        # "file:function": keep the function (inlined code is charged to its header file).
        head = name.split("(")[0]
        if ":" in head and not head.startswith("std::") and "::" not in head.split(":", 1)[0]:
            name = name.split(":", 1)[1]
        costs[name] = costs.get(name, 0) + int(m.group(1).replace(",", ""))
    return costs


def main():
    loaded, idle, reports = load(sys.argv[1]), load(sys.argv[2]), float(sys.argv[3])
    top = int(sys.argv[4]) if len(sys.argv) > 4 else 15
    diff = {k: loaded.get(k, 0) - idle.get(k, 0) for k in set(loaded) | set(idle)}
    print("instructions per report: %.0f" % (sum(diff.values()) / reports))
    for name, cost in sorted(diff.items(), key=lambda x: -x[1])[:top]:
        print("%8.0f  %s" % (cost / reports, name[:140]))


if __name__ == "__main__":
    main()
