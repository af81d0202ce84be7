#!/bin/sh
# Builds the packages of the commit checked out twice, in two fresh clones,
# at different times and in different time zones, and fails unless the two
# builds made the same files, byte for byte, and the first made any. The
# Windows zip is left out, with a line saying so, where its cross compiler or
# groff (its manual as text) is missing.
#   reproducible.sh                 both builds, then the comparison
#   reproducible.sh compare A B     the comparison alone, of the packages in
#                                   A and B (as the test of this script runs it)
set -eu

# Fails unless directory $1 holds packages and $2 the same files, each byte
# for byte the same.
compare() {
  status=0
  found=0
  for file in "$1"/*.deb "$1"/*.zip; do
    [ -f "$file" ] || continue
    found=1
    name=$(basename "$file")
    if cmp -s "$file" "$2/$name"; then
      echo "reproducible: $name is the same in both builds"
    else
      echo "reproducible: $name differs between the two builds"
      status=1
    fi
  done
  for file in "$2"/*.deb "$2"/*.zip; do
    [ -f "$file" ] || continue
    name=$(basename "$file")
    if [ ! -f "$1/$name" ]; then
      echo "reproducible: $name was made by the second build only"
      status=1
    fi
  done
  if [ "$found" = 0 ]; then
    echo "reproducible: the first build made no package"
    status=1
  fi
  return $status
}

if [ "${1:-}" = compare ]; then
  compare "$2" "$3"
  exit
fi

root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
presets=deb
if ! command -v i686-w64-mingw32-g++-posix >/dev/null; then
  echo "reproducible: no mingw-w64 cross compiler, so the Windows zip is not built"
elif ! command -v groff >/dev/null; then
  echo "reproducible: no groff for the zip's manual, so the Windows zip is not built"
else
  presets="$presets windows-zip"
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
mkdir -p "$work/1/packages" "$work/2/packages"
compare "$work/1/packages" "$work/2/packages"
