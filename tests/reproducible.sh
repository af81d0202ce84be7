#!/bin/sh
# Builds the packages of the commit checked out twice, in two fresh clones,
# at different times and in different time zones, and fails unless the two
# builds are byte for byte the same. The Windows zip is left out, with a line
# saying so, where its cross compiler is missing.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
presets=deb
if command -v i686-w64-mingw32-g++-posix >/dev/null; then
  presets="$presets windows-zip"
else
  echo "reproducible: no mingw-w64 cross compiler, so the Windows zip is not built"
fi
for k in 1 2; do
  git clone -q "$root" "$work/$k"
  zone=UTC
  [ "$k" = 2 ] && zone=Pacific/Kiritimati
  for preset in $presets; do
    (cd "$work/$k" && TZ=$zone cmake --workflow --preset "$preset" >/dev/null)
  done
  # Another second on the clock for the second build.
  sleep 2
done
status=0
for file in "$work"/1/packages/*.deb "$work"/1/packages/*.zip; do
  [ -f "$file" ] || continue
  name=$(basename "$file")
  if cmp -s "$file" "$work/2/packages/$name"; then
    echo "reproducible: $name is the same in both builds"
  else
    echo "reproducible: $name differs between the two builds"
    status=1
  fi
done
exit $status
