#!/usr/bin/env bash
# Installs what is needed, then builds and runs the whole test suite three
# ways: with g++, with clang++, and with AddressSanitizer and
# UndefinedBehaviorSanitizer. Warnings are errors in every build. The g++
# build also cross-compiles the Windows programs and tests them under Wine
# (tests/windows), makes the Windows release zip and checks it
# (SELVOR_WINDOWS=0 leaves that out), and builds the Debian package and
# checks it (packaging/). Then scripts/stress-test.sh runs the suite from a
# clone under load, and a bounded fuzz run ends it.
set -euo pipefail
cd "$(dirname "$0")/.."

export SELVOR_WINDOWS=${SELVOR_WINDOWS:-1}
scripts/setup.sh
windows_tests=OFF
if [ "$SELVOR_WINDOWS" = 1 ]; then
  windows_tests=ON
fi

jobs=$(nproc)

run_suite() {
  local dir=$1
  shift
  # Everything on: a package that the tests need and that is missing fails
  # the configure rather than leaving its tests out.
  cmake -S . -B "$dir" -G Ninja -DSELVOR_WERROR=ON -DSELVOR_TESTS=ON -DSELVOR_MAN_PAGES=ON \
    -DSELVOR_EMULATED_TESTS=ON "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_suite build/gcc -DCMAKE_CXX_COMPILER=g++ -DSELVOR_WINDOWS_TESTS=$windows_tests -DSELVOR_PACKAGE_TESTS=ON
run_suite build/clang -DCMAKE_CXX_COMPILER=clang++
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/sanitize -DCMAKE_CXX_COMPILER=clang++ -DSELVOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug

# The suite once more as a hostile machine runs it (a private directory,
# inherited descriptors, every core busy), with the emulated tests 5 times.
scripts/stress-test.sh "${SELVOR_STRESS_REPEAT:-5}"

# A bounded fuzz run of both harnesses at once, from the seed corpus: any
# crash, sanitizer report, leak, time-out or broken rule fails the test run.
scripts/fuzz.sh --bounded "${SELVOR_FUZZ_SECONDS:-75}"
