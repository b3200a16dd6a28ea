#!/usr/bin/env bash
# The control station's start-up and idle cost:
#  1. start-up to the shown main window, in process (station_startup_bench),
#     with the peak memory of the process;
#  2. the station idle on kvlinesim's installation, offscreen: its share of
#     one core over 10 s and its memory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KV_BUILD_DIR:-$root/build}
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j4 --target station_startup_bench kvcontrolext kvlinesim >/dev/null

export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
echo "== start-up to the shown main window (in process, 20 runs)"
"$build/bench/station_startup_bench" --benchmark_counters_tabular=true | grep -E "^(Benchmark|StationStartup)"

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

ticks() { awk '{print $14 + $15}' "/proc/$station_pid/stat"; }
thread_ticks() {
  for t in /proc/$station_pid/task/*; do echo "$(basename "$t") $(cat "$t/comm") $(awk '{print $14 + $15}' "$t/stat")"; done
}
sleep 3  # start-up and the first polls are over
t0=$(ticks); s0=$(date +%s.%N); thread_ticks >"$work/threads0"
sleep 10
t1=$(ticks); s1=$(date +%s.%N); thread_ticks >"$work/threads1"
hz=$(getconf CLK_TCK)
echo "== idle station on kvlinesim ($converters)"
awk -v t0="$t0" -v t1="$t1" -v s0="$s0" -v s1="$s1" -v hz="$hz" \
  'BEGIN { printf "cpu: %.2f %% of one core over %.1f s\n", (t1 - t0) / hz / (s1 - s0) * 100, s1 - s0 }'
grep -E '^(VmHWM|VmRSS)' "/proc/$station_pid/status" | awk '{ printf "%s %.1f MB\n", $1, $2 / 1024 }'
echo "per thread (tid name cpu%; the main thread is the first):"
join "$work/threads0" "$work/threads1" | awk -v hz="$hz" -v d="$(awk -v a="$s0" -v b="$s1" 'BEGIN{print b-a}')" \
  '{ printf "  %s %s %.2f %%\n", $1, $2, ($5 - $3) / hz / d * 100 }'
