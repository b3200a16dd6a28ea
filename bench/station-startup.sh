#!/usr/bin/env bash
# The control station's start-up and idle cost:
#  1. start-up to the shown main window, in process (station_startup_bench),
#     with the peak memory of the process; a scenario of 100 000 cues in the
#     cue list; a process launch to its shown window; and the idle cost with
#     the installation found and polled;
#  2. kvcontrolext itself idle on kvlinesim's installation, offscreen (nothing
#     found): its share of one core over 10 s, per thread with its wake-ups,
#     and its memory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KV_BUILD_DIR:-$root/build}
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j4 --target station_startup_bench port_bench kvcontrolext kvlinesim >/dev/null

export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
echo "== start-up to the shown main window (in process, 20 runs)"
"$build/bench/station_startup_bench" --benchmark_filter=StationStartup --benchmark_counters_tabular=true |
  grep -E "^(Benchmark|StationStartup)"
# Alone in its process, so that its peak is the station's with the scenario.
echo "== 100 000 cues in the cue list"
"$build/bench/station_startup_bench" --benchmark_filter=LargeScenario --benchmark_counters_tabular=true |
  grep -E "^(Benchmark|LargeScenario)"
echo "== process launch to the shown window; idle with the installation found and polled"
"$build/bench/station_startup_bench" --benchmark_filter='ProcessLaunch|IdlePolled' --benchmark_counters_tabular=true |
  grep -E "^(Benchmark|ProcessLaunch|IdlePolled)"

work=$(mktemp -d)
sim_pid=""
station_pid=""
cleanup() {
  [ -n "$station_pid" ] && kill "$station_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$build/sim/kvlinesim" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do grep -q '^KV_CONVERTERS=' "$work/sim.out" && break; sleep 0.05; done
converters=$(sed -n 's/^KV_CONVERTERS=//p' "$work/sim.out")
[ -n "$converters" ] || { cat "$work/sim.out"; exit 1; }

# The station in a folder of its own, so that its log stays out of the build.
mkdir -p "$work/station/logs"
cp "$build/station/kvcontrolext" "$work/station/"
KV_CONVERTERS=$converters "$work/station/kvcontrolext" >"$work/station.out" 2>&1 &
station_pid=$!

# Time on a core in ns and the number of times on a core (about the wake-ups)
# of each thread, exact: the kernel's tick counts are too coarse for a thread
# that runs some 20 us at a time.
thread_stats() {
  for t in /proc/$station_pid/task/*; do echo "$(basename "$t") $(cat "$t/comm") $(awk '{print $1, $3}' "$t/schedstat")"; done
}
sleep 3  # start-up and the first polls are over
s0=$(date +%s.%N); thread_stats >"$work/threads0"
# For reference, the same moment's cost of a thread that only wakes every 3 ms
# (a baseline, not the port thread, which sleeps in the driver's wait for
# input): on a virtual machine a wake-up costs far more, and varies with its load.
"$build/bench/port_bench" --benchmark_filter=BM_IdleSleepLoopOnly >"$work/floor" 2>&1 &
floor_pid=$!
sleep 10
s1=$(date +%s.%N); thread_stats >"$work/threads1"
wait "$floor_pid" || true
d=$(awk -v a="$s0" -v b="$s1" 'BEGIN { print b - a }')
echo "== idle station on kvlinesim ($converters)"
join "$work/threads0" "$work/threads1" | awk -v d="$d" \
  '{ ns += $6 - $3 } END { printf "cpu: %.2f %% of one core over %.1f s\n", ns / 1e9 / d * 100, d }'
grep -E '^(VmHWM|VmRSS)' "/proc/$station_pid/status" | awk '{ printf "%s %.1f MB\n", $1, $2 / 1024 }'
echo "per thread (tid name cpu% wake-ups/s; the main thread is the first):"
join "$work/threads0" "$work/threads1" | awk -v d="$d" \
  '{ printf "  %s %s %.2f %% %.0f/s\n", $1, $2, ($6 - $3) / 1e9 / d * 100, ($7 - $4) / d }'
sed -n 's/^BM_IdleSleepLoopOnly.*cpuPercent=\([0-9.]*\).*/reference: a thread that only sleeps 3 ms a pass costs \1 % now/p' "$work/floor"
