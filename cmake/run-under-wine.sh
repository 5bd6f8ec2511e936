#!/bin/sh
# Runs a cross-built Windows program under Wine, for CTest:
#   run-under-wine.sh PREFIX PROGRAM.exe [ARGUMENT...]
# PREFIX is the Wine prefix (its C: drive and registry), kept in the build
# tree. Wine stays quiet, and never offers to install Mono or Gecko.
#
# A Wine server that outlives each program saves seconds per test. It and
# wineboot are started with their standard streams detached: a background
# Wine process that inherited a test's output pipe would keep CTest waiting
# for ever. The server ends by itself a few seconds after its last program.
set -eu

WINEPREFIX=$1
shift
WINEDEBUG=-all
WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES

mkdir -p "$WINEPREFIX"
# Fails harmlessly when the server is already running.
wineserver -p10 </dev/null >/dev/null 2>&1 || true
if [ ! -f "$WINEPREFIX/.initialised" ]; then
    wineboot --init </dev/null >/dev/null 2>&1
    touch "$WINEPREFIX/.initialised"
fi
exec wine "$@"
