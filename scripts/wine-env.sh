# Sourced by the scripts that run Windows programs under Wine (scripts/test.sh, the Windows end-to-end
# suite, the benchmark). It only defines functions; nothing runs when it is sourced.
#
#   wine_env_start DIR   a private prefix DIR/wineprefix (64-bit, so it runs 32- and 64-bit programs),
#                        WINEDEBUG=-all, a persistent wineserver, `wineboot -i` done. Wine's helper
#                        processes (wineserver, services, winedevice, explorer) outlive the call; their
#                        output goes to DIR/wine-*.log so they hold no pipe of the caller (a ctest or a
#                        `| tee` would otherwise wait for them forever).
#   wine_env_fonts       copies Marlett (fonts-wine) into the prefix's Fonts folder; wine_env_start does.
#   wine_env_stop        ends this prefix's wineserver and every process in it (no other prefix's).
#   wine_env_reset       the same, then a fresh server: forgets running objects of killed servers.
#
# A missing Wine is an error, never a reason to skip.

wine_env_start() {
  local dir=$1
  local tool
  for tool in wine wineserver wineboot; do
    if ! command -v "$tool" >/dev/null; then
      echo "wine-env: $tool not found (scripts/deps.sh installs wine, wine64 and wine32:i386)" >&2
      return 1
    fi
  done
  mkdir -p "$dir"
  export WINEPREFIX="$dir/wineprefix"
  export WINEARCH=win64
  export WINEDEBUG=-all
  # No Mono or Gecko installer dialogs: the programs here need neither.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  WINE_ENV_LOG_DIR=$dir
  mkdir -p "$WINEPREFIX"
  wineserver -p </dev/null >>"$dir/wine-server.log" 2>&1
  if ! wineboot -i </dev/null >>"$dir/wine-boot.log" 2>&1; then
    echo "wine-env: wineboot -i failed; see $dir/wine-boot.log" >&2
    return 1
  fi
  if [[ ! -d $WINEPREFIX/drive_c/windows/system32 ]]; then
    echo "wine-env: the prefix $WINEPREFIX was not created; see $dir/wine-boot.log" >&2
    return 1
  fi
  wine_env_fonts || return 1
  # Without an X display Wine's window driver fails, and with it every window a program makes, COM's
  # hidden apartment windows included: no call reaches a server. Wine's null driver gives windows
  # without a screen. With DISPLAY set (a private Xvfb) the X11 driver stays.
  if [[ -z ${DISPLAY:-} ]]; then
    if ! wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >>"$dir/wine-boot.log" 2>&1; then
      echo "wine-env: could not choose Wine's null window driver; see $dir/wine-boot.log" >&2
      return 1
    fi
    # The prefix's services started with the failing driver: start them again.
    wine_env_reset
  fi
}

# Marlett draws the caption buttons of every frame Wine draws itself; Wine 8 does not look in the folder
# Debian's fonts-wine puts it in, only in the prefix's own Fonts folder. Only Marlett: the package's MS
# Sans Serif has no Cyrillic and would take the place of the substitute that has.
wine_env_fonts() {
  local marlett=/usr/share/wine/fonts/marlett.ttf
  if [[ ! -f $marlett ]]; then
    echo "wine-env: $marlett not found (scripts/deps.sh installs fonts-wine)" >&2
    return 1
  fi
  mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
  cp "$marlett" "$WINEPREFIX/drive_c/windows/Fonts/marlett.ttf"
}

wine_env_stop() {
  # Only a prefix that wine_env_start made: never one the caller's environment named.
  if [[ -n ${WINE_ENV_LOG_DIR:-} && -n ${WINEPREFIX:-} && -d $WINEPREFIX ]]; then
    wineserver -k </dev/null >>"${WINE_ENV_LOG_DIR:-/dev/null}/wine-server.log" 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
  fi
}

wine_env_reset() {
  wine_env_stop
  wineserver -p </dev/null >>"$WINE_ENV_LOG_DIR/wine-server.log" 2>&1
  wineboot </dev/null >>"$WINE_ENV_LOG_DIR/wine-boot.log" 2>&1
}
