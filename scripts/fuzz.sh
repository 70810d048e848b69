#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ (clang++, AddressSanitizer,
# UndefinedBehaviorSanitizer) and fuzzes them, both at once:
#
#   scripts/fuzz.sh [SECONDS]            each harness for SECONDS (default 600),
#                                        on the working corpora under build/
#   scripts/fuzz.sh --bounded SECONDS    from the seed corpus alone, one process
#                                        each, stopping at the first fault (the
#                                        test command's run)
#   scripts/fuzz.sh merge                minimises the working corpora into
#                                        build/fuzz-corpus-min/
#   scripts/fuzz.sh coverage             replays the working corpora on a build
#                                        with source coverage and reports it for
#                                        link/, jtag/, xsvf/ and app/
#
# xsvf_fuzzer plays any bytes as an XSVF file; fault_fuzzer takes its first 8
# bytes as the adapter's faults. Both check every rule of fuzz/run_check.h on
# every input. inspect_fuzzer reads any bytes with selvor-inspect and holds
# its listing to what the player did with them. The working corpora are
# build/fuzz-corpus/{xsvf,faults,inspect,svf}, seeded from fuzz/corpus (inspect
# from fuzz/corpus/xsvf); crashes, sanitizer reports, leaks, time-outs and
# broken rules land in build/fuzz-artifacts/ (build/fuzz-bounded/ for --bounded).
# FUZZ_JOBS=N runs N processes per harness in the long mode (default 1).
# Any input found there belongs in fuzz/regressions/, where the test suite
# replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=long
if [ "${1:-}" = "--bounded" ]; then
  mode=bounded
  shift
elif [ "${1:-}" = "merge" ] || [ "${1:-}" = "coverage" ]; then
  mode=$1
  shift
fi
seconds=${1:-600}
jobs=${FUZZ_JOBS:-1}

scripts/setup.sh

if [ "$mode" = coverage ]; then
  cmake -S . -B build/fuzz-cov -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DSELVOR_FUZZ=ON -DSELVOR_TESTS=OFF \
    -DSELVOR_LIBFTDI=OFF "-DCMAKE_CXX_FLAGS=-fprofile-instr-generate -fcoverage-mapping" \
    -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate >/dev/null
  cmake --build build/fuzz-cov --target xsvf_fuzzer fault_fuzzer -j "$(nproc)"
  out=build/fuzz-cov/profiles
  rm -rf "$out"
  mkdir -p "$out"
  for h in xsvf faults; do
    binary=build/fuzz-cov/fuzz/xsvf_fuzzer
    [ "$h" = faults ] && binary=build/fuzz-cov/fuzz/fault_fuzzer
    corpus=build/fuzz-corpus/$h
    [ -d "$corpus" ] || corpus=fuzz/corpus/$h
    inputs=("$corpus")
    [ -d "fuzz/regressions/$h" ] && inputs+=("fuzz/regressions/$h")
    LLVM_PROFILE_FILE="$out/$h.profraw" "$binary" -runs=0 -timeout=10 -rss_limit_mb=2048 "${inputs[@]}" \
      >"$out/$h.log" 2>&1
  done
  llvm-profdata merge -sparse "$out"/*.profraw -o "$out/all.profdata"
  for folder in link jtag xsvf app; do
    echo "== $folder/"
    llvm-cov report build/fuzz-cov/fuzz/xsvf_fuzzer -object build/fuzz-cov/fuzz/fault_fuzzer \
      -instr-profile="$out/all.profdata" "$folder"/*.cpp | sed -n '3,$p'
  done
  exit 0
fi

cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DSELVOR_FUZZ=ON -DSELVOR_TESTS=OFF \
  -DSELVOR_LIBFTDI=OFF -DSELVOR_WERROR=ON >/dev/null
cmake --build build/fuzz --target xsvf_fuzzer fault_fuzzer inspect_fuzzer svf_fuzzer -j "$(nproc)"

harnesses=(xsvf faults inspect svf)
binary_of() {
  case "$1" in
    xsvf) echo build/fuzz/fuzz/xsvf_fuzzer ;;
    faults) echo build/fuzz/fuzz/fault_fuzzer ;;
    inspect) echo build/fuzz/fuzz/inspect_fuzzer ;;
    svf) echo build/fuzz/fuzz/svf_fuzzer ;;
  esac
}
# The seed corpus of each harness: inspect_fuzzer takes XSVF files as they are.
seeds_of() { if [ "$1" = inspect ]; then echo fuzz/corpus/xsvf; else echo "fuzz/corpus/$1"; fi; }

# Limits on every input: no run may take 10 s, hold 2 GB or ask for 1 GB at
# once. 16 KiB leaves room for a joined shift that outgrows the TDI queue.
limits=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 -max_len=16384 -print_final_stats=1)

if [ "$mode" = merge ]; then
  for h in "${harnesses[@]}"; do
    mkdir -p "build/fuzz-corpus-min/$h"
    "$(binary_of "$h")" -merge=1 "${limits[@]}" "build/fuzz-corpus-min/$h" "build/fuzz-corpus/$h"
  done
  exit 0
fi

if [ "$mode" = bounded ]; then
  out=build/fuzz-bounded
  rm -rf "$out"
else
  out=build/fuzz-artifacts
fi
mkdir -p "$out"

pids=()
for h in "${harnesses[@]}"; do
  if [ "$mode" = bounded ]; then
    corpus="$out/corpus-$h"
    mkdir -p "$corpus"
    cp "$(seeds_of "$h")"/* "$corpus/"
    flags=()
  else
    corpus="build/fuzz-corpus/$h"
    mkdir -p "$corpus"
    cp -n "$(seeds_of "$h")"/* "$corpus/"
    flags=()
    if [ "$jobs" -gt 1 ]; then
      flags=(-fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
    fi
  fi
  "$(binary_of "$h")" "${limits[@]}" "${flags[@]}" -max_total_time="$seconds" -artifact_prefix="$out/$h-" \
    "$corpus" >"$out/$h.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!harnesses[@]}"; do
  h=${harnesses[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz $h: $(grep -E '^Done [0-9]+ runs' "$out/$h.log" || grep -E '^#[0-9]+' "$out/$h.log" | tail -1)"
  else
    echo "fuzz $h: FAILED; the end of $out/$h.log:"
    tail -n 40 "$out/$h.log"
    status=1
  fi
done
found=$(find "$out" -maxdepth 1 -type f \( -name '*-crash-*' -o -name '*-leak-*' -o -name '*-timeout-*' \
  -o -name '*-oom-*' -o -name '*-slow-unit-*' \) | sort)
if [ -n "$found" ]; then
  echo "fuzz: inputs that broke a rule:"
  echo "$found"
  status=1
fi
exit $status
