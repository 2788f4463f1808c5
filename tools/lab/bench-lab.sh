#!/usr/bin/env bash
# Measures quavel-lab batch throughput (runs per second) on 6x6, 8x8 and
# 20x20 boards with the typical parameters, on 1 and 2 threads.
#
# Usage: tools/lab/bench-lab.sh [QUAVEL_LAB] [REPEATS]
#   QUAVEL_LAB  the program (default: build-lab/tools/lab/quavel-lab, then
#               build/tools/lab/quavel-lab)
#   REPEATS     measurements per board and thread count (default 5)
#
# A measurement is one batch of about two seconds' work for one thread. Its
# rate is the batch's own runs/s for the board (first run's start to last
# run's end; process start-up left out). One- and two-thread batches
# alternate, so that load from other programs falls on both alike; the
# median and best of the repeats are printed with their ratios.
#
# Wall-clock rates only show what the machine gave: with other programs
# busy, two threads cannot get two processors. So each measurement also
# reports the processor time the batch used per run (user + system, from
# the kernel's accounting of the child process) and the processors it kept
# busy on average (processor time / wall time). Equal processor time per run
# on 1 and 2 threads means the threads do not slow each other down.
set -euo pipefail
cd "$(dirname "$0")/../.."
lab=${1:-}
if [ -z "$lab" ]; then
  for candidate in build-lab/tools/lab/quavel-lab build/tools/lab/quavel-lab; do
    if [ -x "$candidate" ]; then lab=$candidate; break; fi
  done
fi
[ -n "$lab" ] && [ -x "$lab" ] || { echo "bench-lab: no quavel-lab program; build it or name it" >&2; exit 2; }
repeats=${2:-5}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/typical.cfg" <<'CFG'
NROW      = 6
NCOLUMN   = 6
A         = 1
UTP       = 3
LTP       = -3
UMAX      = 10
UMIN      = -10
CHECKER   = 10
CHECK_MAX = 2000
CFG

python3 - "$lab" "$work/typical.cfg" "$repeats" <<'PY'
import json, os, resource, statistics, subprocess, sys, time

lab, config, repeats = sys.argv[1], sys.argv[2], int(sys.argv[3])
seeds = {"6x6": 60000, "8x8": 40000, "20x20": 5000}  # about two seconds on one thread


def measure(board, threads):
    """One batch: (runs/s of the board, processor microseconds per run, processors kept busy)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    out = subprocess.run([lab, "batch", config, "--board", board, "--seeds", "0..%d" % (seeds[board] - 1),
                          "--threads", str(threads), "--json"], check=True, capture_output=True, text=True).stdout
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    rate = json.loads(out)["boards"][0]["runs_per_second"]
    return rate, cpu / seeds[board] * 1e6, cpu / wall


with open("/proc/loadavg") as f:
    load = " ".join(f.read().split()[:3])
version = subprocess.run([lab, "--version"], capture_output=True, text=True).stdout.strip()
print("%s on %d processors; load average before: %s" % (version, os.cpu_count(), load))
print("typical parameters (CHECK_MAX 2000), %d measurements per line, alternating 1 and 2 threads" % repeats)
print("%-6s %-7s %-48s %8s %8s %10s %6s" % ("board", "threads", "runs/s of each measurement", "median", "best",
                                              "cpu us/run", "busy"))
for board in seeds:
    results = {1: [], 2: []}
    for _ in range(repeats):
        for threads in (1, 2):
            results[threads].append(measure(board, threads))
    for threads in (1, 2):
        rates = [r[0] for r in results[threads]]
        print("%-6s %-7d %-48s %8.0f %8.0f %10.1f %6.2f" % (
            board, threads, " ".join("%.0f" % r for r in rates), statistics.median(rates), max(rates),
            statistics.median(r[1] for r in results[threads]), statistics.median(r[2] for r in results[threads])))
    one = [r[0] for r in results[1]]
    two = [r[0] for r in results[2]]
    print("%-6s 2 threads vs 1: %.2fx by median, %.2fx by best" % (
        board, statistics.median(two) / statistics.median(one), max(two) / max(one)))
with open("/proc/loadavg") as f:
    print("load average after: %s" % " ".join(f.read().split()[:3]))
PY
