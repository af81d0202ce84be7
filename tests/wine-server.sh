#!/bin/sh
# Starts or stops the one wine server that the Windows build's tests share,
# with a prefix of its own. Booting the prefix once, before the tests, keeps
# wine's helper processes from starting inside a test and holding its pipes.
set -eu
prefix=$2
export WINEPREFIX="$prefix" WINEDEBUG=-all
case $1 in
start)
  mkdir -p "$prefix"
  # A server left over from an interrupted run would refuse a second one.
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -p </dev/null >/dev/null 2>&1
  wine wineboot --init </dev/null >/dev/null 2>&1
  ;;
stop)
  wineserver -k </dev/null >/dev/null 2>&1 || true
  ;;
esac
