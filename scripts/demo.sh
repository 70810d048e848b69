#!/usr/bin/env bash
# Installs what building selvor needs (and nothing that only the tests need),
# builds selvor and selvor-sim, and plays an example file on the simulated
# adapter. Another example can be named:
#   scripts/demo.sh joined_shift
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh demo
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSELVOR_TESTS=OFF
cmake --build build/release -j "$(nproc)"
build/release/platform/sim/program/selvor-sim --report - "build/release/examples/${1:-idcode}.xsvf"
