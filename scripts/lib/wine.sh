#!/usr/bin/env bash
# The one way our shell code starts Wine: the loader of an architecture with the
# environment every run needs, in a 64-bit prefix (the 32-bit loader as 64-bit
# Windows runs 32-bit programs, with syswow64; one Wine server serves both).
#
# Run as a program, it is the cross-compiling emulator of the Windows builds
# (CMAKE_CROSSCOMPILING_EMULATOR of the presets windows-x86_64 and windows-i686 is
# this file and its loader): ctest and gtest_discover_tests run each Windows
# program through it. It is not part of the toolchain files, which key the cached
# libtorrent builds (build-libtorrent).
#   wine.sh LOADER PROGRAM.exe [ARGS...]  runs PROGRAM with /usr/lib/wine/LOADER (wine64
#                                         or wine), in $WINEPREFIX
#   wine.sh LOADER --start-server         starts $WINEPREFIX's Wine server, kept for 15 s
#                                         after its last program: the next program then
#                                         starts in a fraction of a second, not in seconds
#   wine.sh LOADER --stop-server          ends $WINEPREFIX's Wine server and its processes
# The prefix is never chosen here: falling back to ~/.wine would share one profile
# between builds and with the user (the test presets set one).
#
# Sourced, it is a Wine session for running a Windows program by hand
# (scripts/windows/test-all, scripts/demo --windows, scripts/bench): a prefix made
# once, drive P: mapped to a folder, an X server of our own when there is no
# display, and a Wine server kept running so that each program starts in about a
# second. Everything started here is stopped by its pid in wine_session_stop; safe
# under `set -e`: what fails here is told by what follows, not by a status.

# The wine wrapper in /usr/bin picks a loader of its own: each loader and the 64-bit
# server are called by their own paths.
wineserver=/usr/lib/wine/wineserver64

# wine_loader LOADER: sets the array wine to the command of LOADER (wine64 or wine).
# Debian's Wine has no preloader to keep the addresses that Windows fixes free (the
# shared user data at 0x7ffe0000): with the address space randomized, about one
# start in several hundred failed with "failed to map the shared user data". Wine
# runs with randomization off (setarch -R), which leaves them free each time.
wine_loader() {
  wine=(setarch "$(uname -m)" -R "/usr/lib/wine/$1")
}

# wine_exports: no Mono or Gecko prompts, no debugger on a crash. C.UTF-8 (on every
# Debian): file names reach Wine as UTF-8, and Wine's ANSI code page for it is 1252,
# the one the text tests are written for.
wine_exports() {
  export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
}

# wine_environment PREFIX [LOADER]: LOADER is wine64 (the default, x86_64 programs)
# or wine (i686 programs). Sets the array wine to the loader's command.
wine_environment() {
  wine_loader "${2:-wine64}"
  export WINEPREFIX=$1
  wine_exports
}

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

# wine_prepare_prefix LOGS DRIVE_FOLDER: the prefix (made once), with drive P:
# holding DRIVE_FOLDER: the folder browser selects a folder given by path only on
# a drive letter of its own. It is mapped while no Wine server of this prefix
# runs, so that every Wine process sees the drive.
wine_prepare_prefix() {
  local logs=$1 folder=$2 wine=()
  wine_loader wine64
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    echo "== making the Wine prefix $WINEPREFIX"
    timeout 300 "${wine[@]}" wineboot -i >"$logs/wineboot.log" 2>&1 || true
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

xvfb_pid=
server_pid=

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

# wine_emulate LOADER PROGRAM.exe|--start-server|--stop-server [ARGS...]: the emulator.
wine_emulate() {
  local loader=${1:-}
  shift
  if [[ $loader != wine64 && $loader != wine ]]; then
    echo "wine.sh: the first argument is the loader, wine64 or wine" >&2
    exit 2
  fi
  if [[ -z ${WINEPREFIX:-} ]]; then
    echo "wine.sh: set WINEPREFIX to the Wine prefix to run in (the test presets do)" >&2
    exit 2
  fi
  wine_loader "$loader"
  wine_exports
  case ${1:-} in
    --start-server)
      # One already running (left by an earlier program) would keep the default delay.
      "$wineserver" -k 2>/dev/null
      "$wineserver" -w
      # It goes into the background by itself; it keeps none of our output open.
      "$wineserver" -p15 </dev/null >/dev/null 2>&1 || exit
      # Wine's own services start with the first program and inherit its output:
      # started by a program of ours, they would hold ctest's pipe of the first test
      # until the server ends. They come up here, with no output to hold.
      exec "${wine[@]}" cmd.exe /c exit </dev/null >/dev/null 2>&1 ;;
    --stop-server)
      "$wineserver" -k 2>/dev/null
      exit 0 ;;  # none running: stopped already
  esac
  # Windows programs end lines with CR LF; gtest_discover_tests would keep the CR
  # in suite names. The emulator itself stays the process that ctest starts (and
  # kills on a time-out): setarch and then wine take its place; only the output
  # goes through tr.
  exec "${wine[@]}" "$@" > >(exec tr -d '\r')
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  set -u
  wine_emulate "$@"
fi
