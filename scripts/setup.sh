#!/usr/bin/env bash
# Installs the Debian packages that building and testing selvor needs.
set -euo pipefail

packages=(cmake ninja-build g++ clang libgtest-dev libftdi1-dev pkg-config)
# umockdev, for the tests that run selvor against FTDI chips emulated at the
# USB level (tests/usb).
packages+=(umockdev libumockdev-dev libusb-1.0-0-dev)
# clang's libFuzzer runtime, for the fuzz harnesses (scripts/fuzz.sh).
packages+=(libclang-rt-14-dev)
# SELVOR_WINDOWS=1: also the MinGW-w64 cross-compilers for 64- and 32-bit
# Windows and Wine, to build the Windows programs and test them.
if [ "${SELVOR_WINDOWS:-0}" = 1 ]; then
  packages+=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
