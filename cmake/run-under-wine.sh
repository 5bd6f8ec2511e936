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
# do not inherit the lock. Should Wine fail to start, the call below says why.
mkdir -p "$WINEPREFIX"
{
    flock 9
    if wineserver -p30 </dev/null >/dev/null 2>&1 9>&-; then
        wine cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
    fi
} 9>"$WINEPREFIX/.starting"
exec wine "$@"
