#!/bin/sh
# The harness's own scripts on made-up cases. The comparison of
# reproducible.sh passes on two equal sets of packages and fails when the
# first build made none, when a package differs, and when the second build
# made one the first did not. wine-server.sh, given a wine that cannot run
# the program, leaves the reason for the Windows tests to skip with, or
# fails where CASEGEN_REQUIRE_WINDOWS=1 says they must run.
set -eu
here=$(dirname "$0")
script=$here/reproducible.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
set_up() {
  rm -rf "$work/1" "$work/2"
  mkdir "$work/1" "$work/2"
}
expect() {
  want=$1
  shift
  if sh "$script" compare "$work/1" "$work/2" >"$work/said"; then got=pass; else got=fail; fi
  if [ "$got" != "$want" ]; then
    echo "reproducible.sh compare should $want $*, but did not:"
    cat "$work/said"
    exit 1
  fi
}
set_up
echo a >"$work/1/casegen_1_amd64.deb"
cp "$work/1/casegen_1_amd64.deb" "$work/2/"
expect pass "on two equal sets"
echo b >"$work/2/casegen-1-windows-i686.zip"
expect fail "when the second build made a package the first did not"
set_up
expect fail "when the first build made no package"
echo c >"$work/2/casegen_1_amd64.deb"
expect fail "when the first build made no package, even where the second made some"
set_up
echo a >"$work/1/casegen_1_amd64.deb"
echo b >"$work/2/casegen_1_amd64.deb"
expect fail "when a package differs"
echo "reproducible.sh compare passes and fails where it should"

printf '#!/bin/sh\necho "err:virtual memory" >&2\nexit 1\n' >"$work/wine"
chmod +x "$work/wine"
start() {
  sh "$here/wine-server.sh" start "$work/prefix" "$work/wine" "$work/wine" casegen.exe \
    "$work/verdict" >"$work/said" 2>&1
}
rm -f "$work/verdict"
if ! (unset CASEGEN_REQUIRE_WINDOWS && start) || [ ! -s "$work/verdict" ]; then
  echo "wine-server.sh should leave a verdict for a wine that cannot run the program:"
  cat "$work/said"
  exit 1
fi
rm -f "$work/verdict"
if (CASEGEN_REQUIRE_WINDOWS=1 && export CASEGEN_REQUIRE_WINDOWS && start) || [ -e "$work/verdict" ]; then
  echo "wine-server.sh should fail where the Windows tests are required:"
  cat "$work/said"
  exit 1
fi
echo "wine-server.sh skips or fails where it should"
