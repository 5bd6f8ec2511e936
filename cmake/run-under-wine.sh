#!/bin/sh
# Runs a cross-built Windows program under Wine, for CTest:
#   run-under-wine.sh PREFIX PROGRAM.exe [ARGUMENT...]
# PREFIX is the Wine prefix (its C: drive and registry), kept in the build
# folder. Wine stays quiet, and never offers to install Mono or Gecko.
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

# Starting Wine takes seconds, so the first call starts a server that stays
# up until 30 seconds after its last program ended: through a test run, gone
# soon after it or after `ctest -N`, whose test discovery runs Wine. A first
# program, with its output detached, brings up Wine's background programs
# (and creates or updates the prefix); started by a test instead, they would
# hold its output pipe and keep CTest waiting. (wineboot --init would start
# a second set, which keeps the server up.) Tests run in parallel take turns
# here, so that none starts Wine while another is doing so; once a server
# runs, wineserver -p fails and there is nothing to start. Wine's processes
# do not inherit this lock. Should Wine fail to start, the call below says why.
#
# Debian's Wine keeps the server's socket and lock in $TMPDIR/wine-XXXXXX,
# whose name it notes in the prefix's file wineserver, and never removes
# them. The call that starts a server therefore leaves a watcher behind: once
# that server has ended, it removes the folder and the note, so that the
# next server gets a fresh name (a name reused in a shared /tmp could be
# taken by another user, and Wine would refuse to start). Each call holds
# .running shared until its program ends, and the watcher holds it until its
# server is gone (the server and its background programs do not); when the
# watcher then has it to itself, no program and no other watcher can need
# the folder, and a server still up (-k0 only asks) keeps it. Like the
# server, the watcher is a session of its own, which outlives the test run
# being interrupted or killed (Ctrl-C, timeout), and it holds none of CTest's
# pipes. A Wine without the note (WineHQ's own builds) keeps one folder for
# all prefixes elsewhere; that is left alone.
mkdir -p "$WINEPREFIX"
exec 8>"$WINEPREFIX/.running"
flock -s 8
{
    flock 9
    if wineserver -p30 </dev/null >/dev/null 2>&1 8>&- 9>&-; then
        setsid sh -ec '
            # Wine reads a relative TMPDIR from the prefix.
            cd "$WINEPREFIX"
            wineserver -w
            exec 8>&- 7>.running
            flock 7
            [ -f wineserver ] || exit 0
            if wineserver -k0; then exit 0; fi
            # Only a name as Wine makes them: one folder, right in TMPDIR.
            name=$(cat wineserver)
            case $name in
                */*) exit 0 ;;
                wine-??????) ;;
                *) exit 0 ;;
            esac
            rm -rf -- "${TMPDIR:-/tmp}/$name"
            rm -f wineserver
        ' </dev/null >/dev/null 2>&1 9>&- &
        wine cmd /c exit </dev/null >/dev/null 2>&1 8>&- 9>&- || true
    fi
} 9>"$WINEPREFIX/.starting"
exec wine "$@"
