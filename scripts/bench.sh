#!/usr/bin/env bash
# Installs what is needed, builds the benchmarks of bench/ in Release
# (build/bench), runs them and prints one table: the player's own time per
# opcode and per compared scan over an adapter that answers at once, the
# simulator's time per scan, the peak resident memory of selvor-sim and of
# the player on a 1 KB and a 100 MB file, the long shifts of the full XSVF
# profile (a 1 Mbit joined shift and a 2.7 Mbit single shift: the player's
# time, peak memory, and selvor-inspect's estimate against their TCK cycles
# alone), and the overshoot of the host's sleep. The benchmarks' own reports stay in build/bench/reports. Takes one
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
cmake --build "$build" -j "$(nproc)" --target selvor-sim selvor-inspect selvor-player-bench selvor-sim-bench selvor-sleep-bench \
  >/dev/null

selvor_sim=$build/platform/sim/program/selvor-sim
selvor_inspect=$build/selvor-inspect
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

# The long shifts in the full profile: selvor-sim's and the player's peak
# memory on each, and selvor-inspect's estimate at 6 MHz ("time" line: the
# range, then the TCK cycles' own time after "clocking").
long_shifts=(joined_1mbit single_2_7mbit single_2_7mbit_unchecked)
declare -A long_bytes long_sim_memory long_player_memory long_estimate long_clocking
for stream in "${long_shifts[@]}"; do
  say "peak memory and estimate of $stream"
  file=$work/$stream.xsvf
  "$sim_bench" --write-stream "$stream" "$file"
  long_bytes[$stream]=$(stat -c %s "$file")
  long_sim_memory[$stream]=$(SELVOR_XSVF=full measure selvor-sim "$selvor_sim" "${sim_chain[@]}" "$file")
  long_player_memory[$stream]=$(SELVOR_XSVF=full measure selvor-player-bench "$player_bench" --play "$file" \
    --wire "$work/wires/$stream.wire")
  time_line=$("$selvor_inspect" --xsvf=full --estimate "$file" | sed -n 's/^  time *//p' | head -n 1)
  long_estimate[$stream]=${time_line%% at TCK*}
  long_clocking[$stream]=$(sed -n 's/.*(clocking \([^,]*\),.*/\1/p' <<<"$time_line")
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
echo "Long shifts in the full profile (SELVOR_XSVF=full), on three 32-bit IDCODE registers"
printf '%-58s %9s %10s %11s %13s %20s %10s\n' "stream" "file" "player" "selvor-sim" "player" "estimate" "TCK alone"
printf '%-58s %9s %10s %11s %13s %20s %10s\n' "" "bytes" "CPU ms" "peak KB" "peak KB" "at 6 MHz" "at 6 MHz"
for stream in "${long_shifts[@]}"; do
  title=$(jq -r --arg name "player/$stream" '.benchmarks[] | select(.name == $name) | .label' "$reports/player.json")
  cpu_ms=$(jq -r --arg name "player/$stream" \
    '.benchmarks[] | select(.name == $name) | .cpu_time * (if .time_unit == "ns" then 1e-6 elif .time_unit == "us" then 1e-3 elif .time_unit == "ms" then 1 else 1e3 end) | . * 1000 | round / 1000' \
    "$reports/player.json")
  printf '%-58s %9s %10s %11s %13s %20s %10s\n' "$title" "${long_bytes[$stream]}" "$cpu_ms" \
    "${long_sim_memory[$stream]%% *}" "${long_player_memory[$stream]%% *}" "${long_estimate[$stream]}" \
    "${long_clocking[$stream]}"
done
echo "(player: one run over the instant adapter; selvor-sim: the whole program on the simulated chain;"
echo " player peak: selvor-player-bench --play, which also holds the run's recorded replies in memory)"
echo
echo "Overshoot of the host's sleep in us (100 sleeps each)"
printf '%-64s %12s %12s\n' "sleep" "median" "worst"
for ms in 1 2 5 20; do
  printf '%-64s %12s %12s\n' "$ms ms" "$(sleep_us "$ms" median)" "$(sleep_us "$ms" max)"
done
