#!/usr/bin/env bash
# Installs the Debian packages that building and testing selvor needs, or,
# as `scripts/setup.sh demo`, only those that building it and playing the
# demo need (scripts/demo.sh), or, as `scripts/setup.sh bench`, those that
# building and running the benchmarks need (scripts/bench.sh).
#   scripts/setup.sh [demo|bench]
set -euo pipefail

set_of_packages=${1:-all}
case "$set_of_packages" in
  all | demo | bench) ;;
  *)
    echo "usage: scripts/setup.sh [demo|bench]" >&2
    exit 2
    ;;
esac

# What the default configure and build need: the compiler, CMake and Ninja,
# and libftdi1 with libusb, which pkg-config finds for selvor on real
# adapters.
packages=(cmake ninja-build g++ pkg-config libftdi1-dev libusb-1.0-0-dev)
windows=0
if [ "$set_of_packages" = bench ]; then
  # Google Benchmark, jq for its JSON reports and GNU time for the peak
  # memory; GoogleTest and umockdev for the emulated chips of the bus model.
  packages+=(libbenchmark-dev jq time libgtest-dev umockdev libumockdev-dev)
fi
if [ "$set_of_packages" = all ]; then
  # GoogleTest and clang++, for the test suites (scripts/test.sh).
  packages+=(clang libgtest-dev)
  # umockdev, for the tests that run selvor against FTDI chips emulated at the
  # USB level (tests/usb).
  packages+=(umockdev libumockdev-dev)
  # clang's libFuzzer runtime, for the fuzz harnesses (scripts/fuzz.sh).
  packages+=(libclang-rt-14-dev)
  # scdoc for the manual pages, and groff to render them for their test;
  # CPack's Debian package needs dpkg-shlibdeps (dpkg-dev) and file, and its
  # test lintian.
  packages+=(scdoc groff-base dpkg-dev file lintian)
  # SELVOR_WINDOWS=1: also the MinGW-w64 cross-compilers for 64- and 32-bit
  # Windows and Wine, to build the Windows programs and test them.
  if [ "${SELVOR_WINDOWS:-0}" = 1 ]; then
    windows=1
    packages+=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64)
  fi
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi

# SELVOR_WINDOWS=1: Debian's 32-bit Wine too, to run the 32-bit Windows
# program. It needs the i386 architecture in dpkg; where that cannot be
# added, or wine32 cannot be installed, the 32-bit runs skip and say why.
wine32=0
if [ "$windows" = 1 ] && ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed"; then
  if dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386; then
    wine32=1
  else
    echo "setup.sh: the i386 architecture cannot be added to dpkg; the 32-bit Windows program will not be run" >&2
  fi
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ] && [ "$wine32" = 0 ]; then
  exit 0
fi

$sudo apt-get update
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
if [ "$wine32" = 1 ] && ! DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends wine32:i386; then
  echo "setup.sh: wine32:i386 cannot be installed; the 32-bit Windows program will not be run" >&2
fi
