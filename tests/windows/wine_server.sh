#!/usr/bin/env bash
# The Wine server of the Windows tests: wine_server.sh start|stop BUILD-FOLDER.
#
# start: a persistent wineserver for the build's own prefix (BUILD/wineprefix),
# started with its standard streams on /dev/null, then one Wine program the
# same way, which creates the prefix on its first run and starts Wine's own
# services. Every test's Wine program then finds the server running: one that
# a test's program started itself would keep that test's output pipe open
# (and CTest waiting on it) for as long as the server lives.
# stop: ends that server by its pid, and Wine's services of the prefix
# (winedevice.exe and the like, which outlive a server ended by a signal) by
# theirs, and waits until they have gone.
set -euo pipefail
action=$1
build=$(cd "$2" && pwd)
prefix="$build/wineprefix"
pid_file="$build/wineserver.pid"
# Only the Wine commands get the prefix in their environment, so that the
# processes found by it are Wine's and never this script's own.
# Without address randomization, as the tests run Wine (see
# cmake/mingw-w64.cmake): the services started here run the same way.
wine_env=(env "WINEPREFIX=$prefix" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=")
if command -v setarch >/dev/null; then
  wine_env=(setarch -R "${wine_env[@]}")
fi

# The pids of the processes that run in the prefix.
prefix_processes() {
  local proc
  for proc in /proc/[0-9]*; do
    if grep -qzxF "WINEPREFIX=$prefix" "$proc/environ" 2>/dev/null; then
      echo "${proc#/proc/}"
    fi
  done
}

# Sends signal to each pid, then waits up to ten seconds for them to go;
# false if any is still there.
end_processes() {  # end_processes SIGNAL PID...
  local signal=$1 pid
  shift
  [ $# -gt 0 ] || return 0
  kill "-$signal" "$@" 2>/dev/null || true
  for _ in $(seq 100); do
    local left=0
    for pid in "$@"; do
      [ -e "/proc/$pid" ] && left=1
    done
    [ $left -eq 0 ] && return 0
    sleep 0.1
  done
  return 1
}

stop_server() {
  local server=""
  if [ -f "$pid_file" ]; then
    server=$(cat "$pid_file")
    rm -f "$pid_file"
    # Only the server this script started, should the pid have been reused.
    case "$(cat "/proc/$server/comm" 2>/dev/null || true)" in
      wineserver*) ;;
      *) server="" ;;
    esac
  fi
  # A service ending may start another (rpcss.exe) a moment later: the
  # prefix is looked at again until nothing runs in it.
  local round pids
  for round in 1 2 3 4 5; do
    pids=()
    [ -n "$server" ] && [ -e "/proc/$server" ] && pids+=("$server")
    mapfile -t -O "${#pids[@]}" pids < <(prefix_processes)
    [ ${#pids[@]} -gt 0 ] || return 0
    end_processes TERM "${pids[@]}" || end_processes KILL "${pids[@]}" || true
  done
  echo "Wine's processes ${pids[*]} did not end" >&2
  return 1
}

case $action in
  start)
    stop_server  # those left by a run that was cut short
    mkdir -p "$prefix"
    setsid "${wine_env[@]}" wineserver -f -p </dev/null >/dev/null 2>&1 &
    echo $! >"$pid_file"
    timeout 120 "${wine_env[@]}" wine cmd.exe /c exit </dev/null >/dev/null 2>&1
    echo "wineserver $(cat "$pid_file") serves $prefix"
    ;;
  stop)
    stop_server
    ;;
  *)
    echo "usage: wine_server.sh start|stop BUILD-FOLDER" >&2
    exit 2
    ;;
esac
