#!/usr/bin/env bash
# The Wine server of the Windows tests: wine_server.sh start|stop BUILD-FOLDER.
#
# start: a persistent wineserver for the build's own prefix (BUILD/wineprefix),
# started with its standard streams on /dev/null, then one Wine program the
# same way, which creates the prefix on its first run and starts Wine's own
# services. Every test's Wine program then finds the server running: one that
# a test's program started itself would keep that test's output pipe open
# (and CTest waiting on it) for as long as the server lives.
# stop: ends that server by its pid, and waits until it has gone.
set -euo pipefail
action=$1
build=$(cd "$2" && pwd)
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
pid_file="$build/wineserver.pid"

stop_server() {
  [ -f "$pid_file" ] || return 0
  local pid
  pid=$(cat "$pid_file")
  rm -f "$pid_file"
  # Only the server this script started, should the pid have been reused.
  case "$(cat "/proc/$pid/comm" 2>/dev/null || true)" in
    wineserver*) ;;
    *) return 0 ;;
  esac
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do
    [ -e "/proc/$pid" ] || return 0
    sleep 0.1
  done
  echo "wineserver $pid did not end within 10 s" >&2
  return 1
}

case $action in
  start)
    stop_server  # one left by a run that was cut short
    mkdir -p "$WINEPREFIX"
    setsid wineserver -f -p </dev/null >/dev/null 2>&1 &
    echo $! >"$pid_file"
    timeout 120 wine cmd.exe /c exit </dev/null >/dev/null 2>&1
    echo "wineserver $(cat "$pid_file") serves $WINEPREFIX"
    ;;
  stop)
    stop_server
    ;;
  *)
    echo "usage: wine_server.sh start|stop BUILD-FOLDER" >&2
    exit 2
    ;;
esac
