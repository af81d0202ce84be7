#!/bin/sh
# Starts or stops the one wine server that the Windows build's tests share,
# with a prefix of its own. Booting the prefix once, before the tests, keeps
# wine's helper processes from starting inside a test and holding its pipes.
#   wine-server.sh start PREFIX WINE WINESERVER PROGRAM VERDICT
#   wine-server.sh stop PREFIX WINE WINESERVER
# start also runs PROGRAM, the 32-bit casegen.exe, on an empty input: if this
# wine cannot run it, VERDICT gets the reason, and the tests skip with it;
# but where CASEGEN_REQUIRE_WINDOWS=1 says the Windows tests must run (as in
# CI, which installs wine32 for them), start fails instead.
set -eu
prefix=$2
wine=$3
wineserver=$4
export WINEPREFIX="$prefix" WINEDEBUG=-all
case $1 in
start)
  program=$5
  verdict=$6
  rm -f "$verdict"
  mkdir -p "$prefix"
  # A server left over from an interrupted run would refuse a second one.
  "$wineserver" -k </dev/null >/dev/null 2>&1 || true
  "$wineserver" -p </dev/null >/dev/null 2>&1 || true
  "$wine" wineboot --init </dev/null >/dev/null 2>&1 || true
  # casegen.exe on "0" writes nothing and prints nothing.
  if said=$(echo 0 | "$wine" "$program" 2>&1) && [ -z "$said" ]; then
    echo "wine runs 32-bit Windows programs"
  else
    first=$(printf '%s\n' "$said" | sed -n 1p)
    why="wine cannot run the 32-bit casegen.exe (is wine32 missing?): ${first:-no output}"
    if [ "${CASEGEN_REQUIRE_WINDOWS:-}" = 1 ]; then
      echo "$why; the Windows tests are required (CASEGEN_REQUIRE_WINDOWS=1)" >&2
      exit 1
    fi
    echo "$why" | tee "$verdict"
  fi
  ;;
stop)
  "$wineserver" -k </dev/null >/dev/null 2>&1 || true
  ;;
esac
