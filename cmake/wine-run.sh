#!/bin/sh
# Runs a Windows program under Wine with the given prefix, creating the prefix on first use.
# Usage: wine-run.sh PREFIX PROGRAM.exe [ARG...]
#
# Before the program starts, and under the prefix's lock, a wineserver that outlives it (by five
# minutes after its last client) and Wine's own helper processes (services, devices, desktop) are
# started with their input and output on /dev/null. Started by the program itself, they would
# inherit its output: a pipe of the caller's (CTest's test listing), held open long after the
# program has ended. They must not inherit the lock either (flock -o), or every later start
# waits for the server's end. A Wine that cannot run a program in the prefix fails here, in words.
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all
mkdir -p "$prefix"
if ! flock -o "$prefix/.warm-up.lock" sh -c '
  wineserver -p300
  started=$?
  [ $started -eq 2 ] && [ -f "$WINEPREFIX/system.reg" ] && exit 0  # warm already
  [ $started -eq 0 ] || [ $started -eq 2 ] || exit 1
  [ -f "$WINEPREFIX/system.reg" ] || wine wineboot -i || exit 1
  wine cmd /c exit' </dev/null >/dev/null 2>&1; then
  echo "wine-run.sh: Wine cannot run programs in $prefix (wine cmd /c exit failed)" >&2
  exit 125
fi
exec wine "$@"
