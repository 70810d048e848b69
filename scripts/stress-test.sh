#!/usr/bin/env bash
# Runs the test suite the way a hostile machine would: from a clone of this
# checkout's HEAD in a directory of mode 0700 (as `mktemp -d` and home
# directories are), with three extra descriptors open (as a parent may leave
# them), and with every core kept busy by a load of its own; first the whole
# suite once, then the tests of the emulated chips (the `emulated` label)
# over and over until one fails. Exits non-zero on any failure.
#
#   scripts/stress-test.sh [REPEAT]    runs the emulated tests REPEAT times
#                                      (default 20, or SELVOR_STRESS_REPEAT)
#
# The clone gets a g++ build of its own, without the Windows programs, made
# before the load starts. SELVOR_JOBS sets how many jobs build and test at
# once (default: one per core). Uncommitted changes are not in the clone.
set -euo pipefail
cd "$(dirname "$0")/.."

repeat=${1:-${SELVOR_STRESS_REPEAT:-20}}
case "$repeat" in
  '' | *[!0-9]* | 0)
    echo "Usage: scripts/stress-test.sh [REPEAT], REPEAT a count from 1" >&2
    exit 2
    ;;
esac
cores=$(nproc)
jobs=${SELVOR_JOBS:-$cores}

scripts/setup.sh

place=$(mktemp -d)
load=()
tests=""
# The load and the tests under way are stopped by their process ids, and the
# clone removed, however the script ends.
finish() {
  for pid in $tests "${load[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in $tests "${load[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$place"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
chmod 0700 "$place"

if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "stress-test.sh: uncommitted changes are not tested: the clone has HEAD" >&2
fi
clone=$place/selvor
git clone --quiet --no-checkout . "$clone"
git -C "$clone" checkout --quiet --detach "$(git rev-parse HEAD)"
cd "$clone"

# Every part on, as scripts/test.sh configures: a missing package fails here.
cmake -S . -B build/gcc -G Ninja -DSELVOR_WERROR=ON -DCMAKE_CXX_COMPILER=g++ -DSELVOR_TESTS=ON \
  -DSELVOR_MAN_PAGES=ON -DSELVOR_EMULATED_TESTS=ON
cmake --build build/gcc -j "$jobs"

exec 3</dev/null 4</dev/null 5</dev/null
for ((core = 0; core < cores; ++core)); do
  (while :; do :; done) &
  load+=($!)
done
echo "stress-test.sh: $cores cores kept busy; descriptors 3, 4 and 5 open; the clone in $place (mode $(stat -c %a "$place"))"

# Waited for in the background, so that a signal to this script ends the
# wait at once, and the trap with it.
under_load() {
  "$@" &
  tests=$!
  wait "$tests"
  tests=""
}
under_load ctest --test-dir build/gcc --output-on-failure -j "$jobs"
under_load ctest --test-dir build/gcc --output-on-failure -j "$jobs" -L emulated --repeat until-fail:"$repeat"
echo "stress-test.sh: every test passed under load, and every emulated test $repeat times over"
