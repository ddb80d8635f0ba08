# A Wine session for running a Windows program (x86_64, or i686 where the kernel
# runs 32-bit code): the environment, a
# prefix made once, drive P: mapped to a folder, an X server of our own when
# there is no display, and a Wine server kept running so that each program
# starts in about a second. Everything started here is stopped by its pid in
# wine_session_stop. Used by scripts/windows/test-all and scripts/demo --windows;
# safe under `set -e`: what fails here is told by what follows, not by a status.

# wine64 without address-space randomisation: Debian's Wine has no preloader, and
# about one start in several hundred failed with "failed to map the shared user data".
wine64=(setarch "$(uname -m)" -R /usr/lib/wine/wine64)
wineserver=/usr/lib/wine/wineserver64
wine=("${wine64[@]}")
xvfb_pid=
server_pid=

# wine_runs_32bit: whether this machine runs the 32-bit Wine loader, that is 32-bit
# x86 code, natively. Under an emulator registered for i386 (qemu-user's binfmt
# handler) it would run, but each start takes minutes: that counts as not running.
wine_runs_32bit() {
  local handler
  for handler in /proc/sys/fs/binfmt_misc/qemu-i386 /proc/sys/fs/binfmt_misc/qemu-i486; do
    [[ -f $handler ]] && head -n 1 "$handler" | grep -qx enabled && return 1
  done
  timeout 30 /usr/lib/wine/wine --version >/dev/null 2>&1
}

# wine_environment PREFIX [LOADER]: LOADER is wine64 (the default, x86_64 programs)
# or wine (i686 programs); both run in a 64-bit prefix, the 32-bit one as 64-bit
# Windows runs 32-bit programs. Sets the array wine to the loader's command.
wine_environment() {
  wine=(setarch "$(uname -m)" -R "/usr/lib/wine/${2:-wine64}")
  export WINEPREFIX=$1 WINEARCH=win64 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
  # A UTF-8 locale that exists on every Debian: file names reach Wine as UTF-8, and
  # Wine's ANSI code page for it is 1252.
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
}

# wine_prepare_prefix LOGS DRIVE_FOLDER: the prefix (made once), with drive P:
# holding DRIVE_FOLDER: the folder browser selects a folder given by path only on
# a drive letter of its own. It is mapped while no Wine server of this prefix
# runs, so that every Wine process sees the drive.
wine_prepare_prefix() {
  local logs=$1 folder=$2
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    echo "== making the Wine prefix $WINEPREFIX"
    timeout 300 "${wine64[@]}" wineboot -i >"$logs/wineboot.log" 2>&1 || true
  fi
  # The user's shell folders (Desktop, Documents, ...) are links into $HOME in a new
  # prefix: folders of their own keep every download inside the prefix.
  local link
  for link in "$WINEPREFIX"/drive_c/users/*/*; do
    if [[ -L $link ]]; then
      rm -f "$link"
      mkdir -p "$link"
    fi
  done
  timeout 30 "$wineserver" -k >/dev/null 2>&1 || true
  mkdir -p "$folder"
  ln -sfn "$folder" "$WINEPREFIX/dosdevices/p:"
}

# wine_start_xvfb LOGS: Xvfb on the first free display from :90; sets DISPLAY,
# or returns 1 when none could be started.
wine_start_xvfb() {
  local logs=$1 n
  for n in $(seq 90 199); do
    [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$logs/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do
      [[ -e /tmp/.X11-unix/X$n ]] && break
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    if [[ -e /tmp/.X11-unix/X$n ]] && kill -0 "$xvfb_pid" 2>/dev/null; then
      export DISPLAY=:$n
      return 0
    fi
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
  done
  return 1
}

# wine_start_server LOGS WARM_UP_EXE: the Wine server, and a first program that
# brings up Wine's own services once.
wine_start_server() {
  "$wineserver" -f -p >"$1/wineserver.log" 2>&1 &
  server_pid=$!
  timeout 180 "${wine[@]}" "$2" list >"$1/warm-up.log" 2>&1 || true
}

# wine_session_stop_server: ends the Wine server of the current prefix and its
# programs; the X server stays for the next prefix.
wine_session_stop_server() {
  if [[ -n $server_pid ]]; then
    # Ends every Wine process of this prefix (the programs' helpers, services), then our server.
    timeout 30 "$wineserver" -k >/dev/null 2>&1 || true
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
}

wine_session_stop() {
  wine_session_stop_server
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
  fi
}
