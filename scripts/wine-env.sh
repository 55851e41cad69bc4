# Sourced by the scripts: a Wine prefix owned by the build, with the null graphics
# driver, and a persistent wineserver so each test process starts in milliseconds.
#
# The prefix is $KAVELO_WINEPREFIX, build/wineprefix when that is not set. Each prefix
# has a wineserver of its own, and a wineserver makes the sockets of every program it runs
# in the network it was started in: so scripts/run (build/wineprefix) and scripts/test
# (build/test-wineprefix, in a network namespace of its own) never share one, and each
# script uses, and ends, only a server it started itself. Callers must call wine_stop on
# exit (trap).
KAVELO_BUILD_DIR=${KAVELO_BUILD_DIR:-$(pwd)/build}
export WINEPREFIX="${KAVELO_WINEPREFIX:-$KAVELO_BUILD_DIR/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
WINE64=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64
[ -x "$WINESERVER" ] || WINESERVER=/usr/lib/wine/wineserver
KAVELO_WINESERVER_STARTED=0

wine_prepare() {
  if [ ! -f "$WINEPREFIX/.kavelo-ready" ]; then
    echo "Setting up the Wine prefix in $WINEPREFIX (first run only, about 15 s)..."
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    "$WINE64" wineboot --init >/dev/null 2>&1 || true
    "$WINESERVER" -w
    "$WINE64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    "$WINESERVER" -w
    touch "$WINEPREFIX/.kavelo-ready"
  fi
  # A fixed volume serial for C: (read when the server starts), so device ids are known.
  [ -f "$WINEPREFIX/drive_c/.windows-serial" ] || echo 1a2b3c4d >"$WINEPREFIX/drive_c/.windows-serial"
  # Keep the server up between processes; its output must not hold ours open. It returns
  # once the server runs, with 2 when a server of this prefix ran already: that one may
  # sit in another network (a scripts/run beside a network namespace's tests), and ending
  # it would end whatever it runs, so it is neither used nor ended.
  local started=0
  "$WINESERVER" -p >/dev/null 2>&1 </dev/null || started=$?
  if [ "$started" != 0 ]; then
    echo "A Wine server already runs for $WINEPREFIX: another script of this checkout uses" \
      "that prefix (or one that was killed left it). Quit that script, or end the server:" \
      "WINEPREFIX='$WINEPREFIX' $WINESERVER -k" >&2
    return 1
  fi
  KAVELO_WINESERVER_STARTED=1
  # The first Wine process starts Wine's own services, which inherit its output and
  # keep it open: start them here, on /dev/null, so no test's output is held.
  "$WINE64" wineboot >/dev/null 2>&1 </dev/null || true
  # Wine ends its desktop process when no program uses it, and the next program that makes
  # a window starts it again as a child that keeps that program's output open (a test's
  # output file, say): a program of ours holds it up, on /dev/null, until wine_stop.
  local keeper="$KAVELO_BUILD_DIR/bin/wine_desktop_keeper.exe"
  local said="$WINEPREFIX/wine_desktop_keeper.out"
  if [ -f "$keeper" ]; then
    rm -f "$said"
    "$WINE64" "$keeper" >"$said" 2>&1 </dev/null &
    disown 2>/dev/null || true
    local tries=0
    until grep -q "desktop kept" "$said" 2>/dev/null || [ $tries -ge 200 ]; do
      sleep 0.05
      tries=$((tries + 1))
    done
  fi
}

# Ends the prefix's server, and every program it runs, when wine_prepare started it.
wine_stop() {
  if [ "$KAVELO_WINESERVER_STARTED" = 1 ]; then
    "$WINESERVER" -k >/dev/null 2>&1 || true
    KAVELO_WINESERVER_STARTED=0
  fi
}
