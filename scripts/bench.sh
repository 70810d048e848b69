#!/usr/bin/env bash
# Installs what is needed, builds the benchmarks of bench/ in Release
# (build/bench), runs them and prints its tables: the player's own time per
# opcode and per compared scan over an adapter that answers at once, the
# simulator's time per scan, the peak resident memory of selvor-sim and of
# the player on a 1 KB and a 100 MB file, the long shifts of the full XSVF
# profile (a 1 Mbit joined shift and a 2.7 Mbit single shift: the player's
# time, peak memory, and selvor-inspect's estimate against their TCK cycles
# alone), and the overshoot of the host's sleep; the bus model's time for a
# file of the XC9572XL programming file's shape, played by selvor on an
# emulated FT2232H (build/bench-bus) and by selvor.exe on the simulated
# FTD2XX.dll under Wine (build/bench-windows, where MinGW-w64 and Wine are
# installed: SELVOR_WINDOWS=1 scripts/setup.sh), with send-immediate on and
# off, at 62.5 and 125 us per transfer; and the player's CPU time per scan on
# that file against the build of another commit (SELVOR_BENCH_BASE, by
# default where this branch left main), the two played in turn. The
# benchmarks' own reports stay in build/bench/reports. Takes a few minutes;
# run nothing else meanwhile.
set -euo pipefail
cd "$(dirname "$0")/.."

# The build tools, Google Benchmark, jq, GNU time, and the emulated chips'
# packages for the bus model.
scripts/setup.sh bench

# Parallel jobs of the builds: every core unless SELVOR_BENCH_JOBS says how many.
jobs=${SELVOR_BENCH_JOBS:-$(nproc)}

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSELVOR_TESTS=OFF -DSELVOR_LIBFTDI=OFF \
  -DSELVOR_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target selvor-sim selvor-inspect selvor-player-bench selvor-sim-bench selvor-sleep-bench \
  >/dev/null

bus_build=build/bench-bus
cmake -S . -B "$bus_build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$bus_build" -j "$jobs" --target selvor selvor-emulated selvor-bus-model >/dev/null
windows_build=build/bench-windows
windows=0
wine=$(command -v wine64 || command -v /usr/lib/wine/wine64 || true)
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && [ -n "$wine" ]; then
  windows=1
  cmake -S . -B "$windows_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/mingw-w64-x86_64.cmake" >/dev/null
  cmake --build "$windows_build" -j "$jobs" --target selvor selvor_sim_dll >/dev/null
fi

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
# The per-scan counter of a stream: per scan where it counts every scan, else
# per compared scan, else per piece.
per_scan() {
  local value
  value=$(ns "$1" "$2" per_scan)
  if [ "$value" = - ]; then
    value=$(ns "$1" "$2" per_compared_scan)
  fi
  if [ "$value" = - ]; then
    value=$(ns "$1" "$2" per_piece)
  fi
  echo "$value"
}
sleep_us() {
  jq -r --arg name "host_sleep/ms:$1/iterations:1/repeats:100/manual_time_$2" \
    '.benchmarks[] | select(.name == $name) | .real_time | . * 10 | round / 10' "$reports/sleep.json"
}

# --- the bus model -------------------------------------------------------------

say "playing the XC9572XL-shaped file on the emulated FT2232H and under Wine"
cpld=$work/xc9572xl.xsvf
"$sim_bench" --write-stream xc9572xl "$cpld" 1
read -r -a cpld_chain <<<"$("$sim_bench" --selvor-sim-options xc9572xl)"
costs=(62.5 125)
# One line per pair of costs from a bus model report: "SECONDS RATIO TRANSFERS".
bus_figures() {
  awk '
    /^  modelled time/ { t = $3; if ($4 == "ms") t = t / 1000 }
    /^  floor/ { floor = $2 }
    /^  ratio/ { r = $2 }
    /^  transfers/ {
      sub(/^  transfers +/, "")
      printf "%.3f %s %s\n", t, r, $0
    }' "$1"
}
declare -A bus_line
for lever in 1 0; do
  SELVOR_SEND_IMMEDIATE=$lever "$bus_build/tests/usb/selvor-emulated" --virtual-time "${cpld_chain[@]}" \
    --bus-model 62.5,62.5 --bus-model 125,125 "$cpld" >"$work/out" 2>"$work/bus"
  if [ "$(tail -n 1 "$work/out")" != "Success" ]; then
    say "the XC9572XL-shaped file did not end in Success on the emulated chip"
    cat "$work/bus" >&2
    exit 1
  fi
  mapfile -t lines < <(bus_figures "$work/bus")
  bus_line["linux,$lever,62.5"]=${lines[0]}
  bus_line["linux,$lever,125"]=${lines[1]}
  floor=$(awk '/^  floor/ { print $2; exit }' "$work/bus")
  if [ $windows = 1 ]; then
    prefix=$PWD/$windows_build/wine-prefix
    if [ ! -d "$prefix/drive_c" ]; then
      sh tests/windows/make_wine_prefix.sh "$wine" "$prefix" >/dev/null
    fi
    run_dir=$work/windows
    mkdir -p "$run_dir"
    cp "$windows_build/selvor.exe" "$windows_build/platform/windows/FTD2XX.dll" "$run_dir/"
    rm -f "$work/wire"
    WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY= SELVOR_SEND_IMMEDIATE=$lever \
      SELVOR_SIM_OPTIONS="${cpld_chain[*]} --wire-log $work/wire" "$wine" "$run_dir/selvor.exe" "$cpld" >"$work/out"
    if [ "$(tail -n 1 "$work/out" | tr -d '\r')" != "Success" ]; then
      say "the XC9572XL-shaped file did not end in Success under Wine"
      exit 1
    fi
    # selvor.exe holds a 1 ms timer while it sleeps.
    "$bus_build/tests/usb/selvor-bus-model" --d2xx --sleep-tick 1000 --costs 62.5,62.5 --costs 125,125 \
      "$work/wire" >"$work/bus"
    mapfile -t lines < <(bus_figures "$work/bus")
    bus_line["windows,$lever,62.5"]=${lines[0]}
    bus_line["windows,$lever,125"]=${lines[1]}
  fi
done

# --- the player's CPU per scan against another commit's -----------------------

base=${SELVOR_BENCH_BASE:-$(git merge-base HEAD main 2>/dev/null || true)}
player_against=""
if [ -n "$base" ] && [ "$(git rev-parse "$base" 2>/dev/null)" != "$(git rev-parse HEAD)" ]; then
  say "building the player benchmark of $base"
  mkdir "$work/base"
  git archive "$base" | tar -x -C "$work/base"
  cmake -S "$work/base" -B "$work/base/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSELVOR_TESTS=OFF \
    -DSELVOR_LIBFTDI=OFF -DSELVOR_BENCH=ON >/dev/null
  cmake --build "$work/base/build" -j "$jobs" --target selvor-player-bench >/dev/null
  copies=300
  scans=$((copies * 3382))
  "$sim_bench" --write-stream xc9572xl "$work/cpld-copies.xsvf" $copies
  # CPU time of the whole process per scan, standard output to a file.
  cpu_per_scan() {
    /usr/bin/time -f "%U %S" -o "$work/time" "$1" --play "$work/cpld-copies.xsvf" \
      --wire "$work/wires/xc9572xl.wire" >"$work/out"
    awk -v scans=$scans '{ printf "%.0f\n", ($1 + $2) * 1e9 / scans }' "$work/time"
  }
  say "playing the XC9572XL-shaped file 7 times with each build, in turn"
  base_times=()
  head_times=()
  for _ in 1 2 3 4 5 6 7; do
    base_times+=("$(cpu_per_scan "$work/base/build/bench/selvor-player-bench")")
    head_times+=("$(cpu_per_scan "$player_bench")")
  done
  median() { printf '%s\n' "$@" | sort -n | sed -n 4p; }
  base_ns=$(median "${base_times[@]}")
  head_ns=$(median "${head_times[@]}")
  player_against="$(git rev-parse --short "$base") $base_ns $head_ns"
fi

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
for stream in ir32_scan dr96_scan xsdrinc_step joined_piece joined_compared comment xc9572xl ir32_scan_memory_stream; do
  title=$(jq -r --arg name "player/$stream" '.benchmarks[] | select(.name == $name) | .label' "$reports/player.json")
  printf '%-64s %12s %12s %14s %17s\n' "$title" "$(ns player "player/$stream" per_opcode)" \
    "$(per_scan player "player/$stream")" "$(per_scan simulator "simulator/$stream")" \
    "$(per_scan simulator "player_on_simulator/$stream")"
done
echo "(per scan: per compared scan, with its IR scan in the first row; per piece for the joined shifts;"
echo " per scan of every kind for the XC9572XL-shaped file)"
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
echo
echo "Bus model: the XC9572XL-shaped file (3382 scans, 10117 reads, 5.120 s of sleeps), floor $floor s"
echo "(modelled time in s, ratio to the floor; 125 us microframes; transfers at 125 us per transfer)"
printf '%-38s %-6s %16s %16s  %s\n' "layer" "0x87" "62.5 us/transfer" "125 us/transfer" "transfers"
for layer in linux windows; do
  if [ $layer = linux ]; then
    label="libftdi1 stand-in (Linux)"
  else
    label="FTD2XX.dll (Windows, 1 ms timer)"
    if [ $windows = 0 ]; then
      printf '%-38s %s\n' "$label" "not run: no MinGW-w64 or Wine (SELVOR_WINDOWS=1 scripts/setup.sh)"
      continue
    fi
  fi
  for lever in 1 0; do
    read -r t62 r62 _ <<<"${bus_line[$layer,$lever,62.5]}"
    read -r t125 r125 transfers <<<"${bus_line[$layer,$lever,125]}"
    printf '%-38s %-6s %16s %16s  %s\n' "$label" "$([ $lever = 1 ] && echo on || echo off)" "$t62 ($r62)" \
      "$t125 ($r125)" "$transfers"
  done
done
echo
if [ -n "$player_against" ]; then
  read -r base_commit base_ns head_ns <<<"$player_against"
  echo "The player's CPU time per scan, the XC9572XL-shaped file 300 times over (selvor-player-bench --play,"
  echo "standard output to a file; median of 7 runs of each build, played in turn)"
  printf '%-64s %12s\n' "build" "ns per scan"
  printf '%-64s %12s\n' "$base_commit" "$base_ns"
  printf '%-64s %12s\n' "$commit" "$head_ns"
  awk -v a="$base_ns" -v b="$head_ns" 'BEGIN { printf "ratio %.2f\n", b / a }'
else
  echo "(no other commit to compare the player with: set SELVOR_BENCH_BASE=COMMIT)"
fi
