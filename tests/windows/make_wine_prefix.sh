#!/bin/sh
# Makes a fresh Wine prefix for the Windows end-to-end tests:
#   make_wine_prefix.sh WINE PREFIX
# No display is used and nothing waits for one: Wine's console programs run
# without X, and the .NET and HTML engines, which would offer to install
# themselves, are turned off.
set -eu
wine=$1
prefix=$2

rm -rf "$prefix"
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine's server outlives wineboot by a few seconds and keeps the output it
# was given open: a log file, so that the test ends when wineboot does.
log="$prefix.log"
if ! "$wine" wineboot --init >"$log" 2>&1 || ! test -d "$prefix/drive_c/windows/system32"; then
  cat "$log"
  echo "wineboot could not make the Wine prefix $prefix"
  exit 1
fi
echo "Wine prefix ready: $prefix"
