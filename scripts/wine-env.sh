# Sourced by the scripts: a Wine prefix owned by the build, with the null graphics
# driver, and a persistent wineserver so each test process starts in milliseconds.
# Callers must call wine_stop on exit (trap).
KAVELO_BUILD_DIR=${KAVELO_BUILD_DIR:-$(pwd)/build}
export WINEPREFIX="$KAVELO_BUILD_DIR/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
WINE64=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64
[ -x "$WINESERVER" ] || WINESERVER=/usr/lib/wine/wineserver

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
  # Keep the server up between processes; its output must not hold ours open.
  "$WINESERVER" -p >/dev/null 2>&1 </dev/null &
  disown 2>/dev/null || true
  # The first Wine process starts Wine's own services, which inherit its output and
  # keep it open: start them here, on /dev/null, so no test's output is held.
  "$WINE64" wineboot >/dev/null 2>&1 </dev/null || true
  # Wine ends its desktop process when no program uses it, and the next program that makes
  # a window starts it again as a child that keeps that program's output open (a test's
  # output file, say): a program of ours holds it up, on /dev/null, until wine_stop.
  local keeper="$KAVELO_BUILD_DIR/bin/wine_desktop_keeper.exe"
  local said="$KAVELO_BUILD_DIR/wine_desktop_keeper.out"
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

wine_stop() {
  "$WINESERVER" -k >/dev/null 2>&1 || true
}
