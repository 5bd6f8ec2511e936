#!/bin/sh
# Runs a cross-built Windows program under Wine, for CTest:
#   run-under-wine.sh PREFIX PROGRAM.exe [ARGUMENT...]
#   run-under-wine.sh PREFIX --start    (the test run's first step)
#   run-under-wine.sh PREFIX --stop     (its last step)
# PREFIX is the Wine prefix (its C: drive and registry), kept in the build
# folder. Wine stays quiet, and never offers to install Mono or Gecko.
#
# Starting Wine afresh takes seconds, so one Wine server, with Wine's own
# background programs, stays up for the whole test run: --start creates or
# updates the prefix and starts the server, before any test runs; --stop
# ends it. A run that never reaches --stop (interrupted, stopped at a
# failure, or `ctest -N`, whose test discovery runs Wine too) leaves the
# server to a watchdog, which ends it once no call has come for $idle
# seconds. A call that finds no server starts one the same way, so a test
# run by hand works too.
#
# Background processes get their standard streams detached, since one that
# held a test's output pipe would keep CTest waiting for it, and a session of
# their own, so that a Ctrl-C or CTest's kill of a test does not reach them.
set -eu

WINEPREFIX=$1
shift
WINEDEBUG=-all
WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES

# Wine names the Unix files it creates in the locale's character set, and in
# the C locale a folder named in other letters (the tests make one) cannot be
# created. Build folders hold UTF-8 names, so Wine gets a UTF-8 locale.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
    LC_ALL=C.UTF-8
    export LC_ALL
fi

idle=30
stamp=$WINEPREFIX/.last-call

# Starts the server if none is running for this prefix, creates or updates
# the prefix, and leaves the watchdog in charge of the server.
start_server() {
    # Fails, harmlessly, when the server is already running.
    if wineserver -p </dev/null >/dev/null 2>&1; then
        wineboot --init </dev/null >/dev/null 2>&1
        touch "$stamp"
        setsid "$0" "$WINEPREFIX" --watch </dev/null >/dev/null 2>&1 &
    fi
}

case ${1-} in
--stop)
    rm -f "$stamp"
    wineserver -k 2>/dev/null || true # fails when no server is running
    exit 0
    ;;
--watch)
    # Ends the server once the stamp is $idle seconds old; --stop removes
    # the stamp, and with it the need to watch.
    while sleep 5 && [ -e "$stamp" ]; do
        last=$(date -r "$stamp" +%s 2>/dev/null) || exit 0
        if [ $(($(date +%s) - last)) -ge "$idle" ]; then
            rm -f "$stamp"
            wineserver -k 2>/dev/null || true
            exit 0
        fi
    done
    exit 0
    ;;
esac

mkdir -p "$WINEPREFIX"
touch "$stamp"
start_server
if [ "${1-}" = --start ]; then
    exit 0
fi
exec wine "$@"
