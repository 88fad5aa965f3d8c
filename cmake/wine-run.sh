#!/bin/sh
# Runs a Windows program under Wine with the given prefix, creating the prefix on first use.
# Usage: wine-run.sh PREFIX PROGRAM.exe [ARG...]
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  flock "$prefix/.create.lock" sh -c '[ -f "$WINEPREFIX/system.reg" ] || wine wineboot -i >/dev/null 2>&1'
fi
exec wine "$@"
