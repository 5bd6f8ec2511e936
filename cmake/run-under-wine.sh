#!/bin/sh
# Runs a cross-built Windows program under Wine, for CTest:
#   run-under-wine.sh PREFIX PROGRAM.exe [ARGUMENT...]
#   run-under-wine.sh PREFIX --stop
# PREFIX is the Wine prefix (its C: drive and registry), kept in the build
# tree. Wine stays quiet, and never offers to install Mono or Gecko.
#
# Starting Wine afresh takes seconds, so the first call starts a Wine server
# that stays up, with Wine's own background programs, until --stop ends it
# (the test run's last step). The server and wineboot are started with their
# standard streams detached: a background Wine process that inherited a
# test's output pipe would keep CTest waiting for it (seen: discovery timed
# out with a reused prefix).
set -eu

WINEPREFIX=$1
shift
WINEDEBUG=-all
WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES

if [ "${1-}" = --stop ]; then
    wineserver -k 2>/dev/null || true # fails when no server is running
    exit 0
fi

mkdir -p "$WINEPREFIX"
# Fails, harmlessly, when the server is already running. When it starts one,
# wineboot creates or updates the prefix and starts Wine's background
# programs here, detached, rather than in the first test.
if wineserver -p </dev/null >/dev/null 2>&1; then
    wineboot --init </dev/null >/dev/null 2>&1
fi
exec wine "$@"
