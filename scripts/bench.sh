#!/usr/bin/env bash
# Installs what is needed, builds the benchmarks of bench/ in Release
# (build/bench), runs them and prints one table: the player's own time per
# opcode and per compared scan over an adapter that answers at once, the
# simulator's time per scan, the peak resident memory of selvor-sim and of
# the player on a 1 KB and a 100 MB file, and the overshoot of the host's
# sleep. The benchmarks' own reports stay in build/bench/reports. Takes one
# to two minutes; run nothing else meanwhile.
set -euo pipefail
cd "$(dirname "$0")/.."

# The build tools, Google Benchmark, jq for its JSON reports and GNU time for
# the peak memory.
packages=(cmake ninja-build g++ libbenchmark-dev jq time)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -ne 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
  fi
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSELVOR_TESTS=OFF -DSELVOR_LIBFTDI=OFF \
  -DSELVOR_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target selvor-sim selvor-player-bench selvor-sim-bench selvor-sleep-bench \
  >/dev/null

selvor_sim=$build/platform/sim/program/selvor-sim
player_bench=$build/bench/selvor-player-bench
sim_bench=$build/bench/selvor-sim-bench
sleep_bench=$build/bench/selvor-sleep-bench
reports=$build/reports
mkdir -p "$reports"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

say() { echo "bench.sh: $*" >&2; }

# Other processes' load, which the timings share the machine with.
read -r load_at_start _ </proc/loadavg

say "recording the runs on the simulator"
mkdir "$work/wires"
"$sim_bench" --record "$work/wires"
say "timing the player"
"$player_bench" --wires "$work/wires" --benchmark_out="$reports/player.json" --benchmark_out_format=json \
  >"$reports/player.txt"
say "timing the simulator"
"$sim_bench" --benchmark_out="$reports/simulator.json" --benchmark_out_format=json >"$reports/simulator.txt"
say "timing the host's sleep"
"$sleep_bench" --benchmark_out="$reports/sleep.json" --benchmark_out_format=json >"$reports/sleep.txt"
for report in player simulator sleep; do
  if ! jq -e '[.benchmarks[] | select(.error_occurred)] | length == 0' "$reports/$report.json" >/dev/null; then
    jq -r '.benchmarks[] | select(.error_occurred) | "bench.sh: \(.name): \(.error_message)"' \
      "$reports/$report.json" >&2
    exit 1
  fi
done

# Peak resident memory (KB) and wall time of one program playing the file;
# the run must end in "Success".
measure() {
  local name=$1
  shift
  /usr/bin/time -f "%M %e" -o "$work/time" "$@" >"$work/out"
  if [ "$(tail -n 1 "$work/out")" != "Success" ]; then
    say "$name did not end in Success: $*"
    exit 1
  fi
  cat "$work/time"
}
read -r -a sim_chain <<<"$("$sim_bench" --selvor-sim-options)"
for size in 1024 104857600; do
  say "peak memory on a file of $size bytes"
  file=$work/scans-$size.xsvf
  "$sim_bench" --write-file "$file" "$size"
  file_bytes[$size]=$(stat -c %s "$file")
  sim_memory[$size]=$(measure selvor-sim "$selvor_sim" "${sim_chain[@]}" "$file")
  player_memory[$size]=$(measure selvor-player-bench "$player_bench" --play "$file" --wire "$work/wires/rss.wire")
  rm -f "$file"
done

# A counter of one benchmark, in ns; "-" when it has none.
ns() {
  jq -r --arg name "$2" --arg counter "$3" \
    '[.benchmarks[] | select(.name == $name) | .[$counter] // empty] | if length == 0 then "-" else (.[0] * 1e9 * 10 | round / 10 | tostring) end' \
    "$reports/$1.json"
}
# The per-scan counter of a stream: per compared scan, else per piece.
per_scan() {
  local value
  value=$(ns "$1" "$2" per_compared_scan)
  if [ "$value" = - ]; then
    value=$(ns "$1" "$2" per_piece)
  fi
  echo "$value"
}
sleep_us() {
  jq -r --arg name "host_sleep/ms:$1/iterations:1/repeats:100/manual_time_$2" \
    '.benchmarks[] | select(.name == $name) | .real_time | . * 10 | round / 10' "$reports/sleep.json"
}

commit=unknown
if git rev-parse --short HEAD >/dev/null 2>&1; then
  commit=$(git rev-parse --short HEAD)
  git diff --quiet HEAD 2>/dev/null || commit="$commit with uncommitted changes"
fi
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
read -r load_at_end _ </proc/loadavg

echo
echo "selvor benchmarks: $(nproc) cores ($cpu), commit $commit, Release build"
echo "load average (1 min) $load_at_start at the start, $load_at_end at the end"
echo
echo "Time in ns (CPU time of the thread, system calls included; progress dots to /dev/null)"
printf '%-64s %12s %12s %14s %17s\n' "stream" "player" "player" "simulator" "player on"
printf '%-64s %12s %12s %14s %17s\n' "" "per opcode" "per scan" "alone, /scan" "simulator, /scan"
for stream in ir32_scan dr96_scan xsdrinc_step joined_piece joined_compared comment ir32_scan_memory_stream; do
  title=$(jq -r --arg name "player/$stream" '.benchmarks[] | select(.name == $name) | .label' "$reports/player.json")
  printf '%-64s %12s %12s %14s %17s\n' "$title" "$(ns player "player/$stream" per_opcode)" \
    "$(per_scan player "player/$stream")" "$(per_scan simulator "simulator/$stream")" \
    "$(per_scan simulator "player_on_simulator/$stream")"
done
echo "(per scan: per compared scan, with its IR scan in the first row; per piece for the joined shifts)"
echo
echo "Peak resident memory in KB (wall time in s), files of compared 96-bit scans"
printf '%-64s %20s %20s\n' "program" "${file_bytes[1024]} bytes" "${file_bytes[104857600]} bytes"
for program in selvor-sim player; do
  if [ $program = selvor-sim ]; then
    read -r small_kb small_s <<<"${sim_memory[1024]}"
    read -r large_kb large_s <<<"${sim_memory[104857600]}"
    label="selvor-sim"
  else
    read -r small_kb small_s <<<"${player_memory[1024]}"
    read -r large_kb large_s <<<"${player_memory[104857600]}"
    label="player (selvor-player-bench --play)"
  fi
  printf '%-64s %20s %20s\n' "$label" "$small_kb ($small_s)" "$large_kb ($large_s)"
done
echo
echo "Overshoot of the host's sleep in us (100 sleeps each)"
printf '%-64s %12s %12s\n' "sleep" "median" "worst"
for ms in 1 2 5 20; do
  printf '%-64s %12s %12s\n' "$ms ms" "$(sleep_us "$ms" median)" "$(sleep_us "$ms" max)"
done
