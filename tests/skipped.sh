#!/usr/bin/env bash
# The tests of the last ctest run in a build that skipped, grouped by the
# reason each gave (GoogleTest's GTEST_SKIP message): ctest itself counts
# them but does not say why.
#   tests/skipped.sh [BUILD_DIR]   (default: build)
set -euo pipefail
log=${1:-build}/Testing/Temporary/LastTest.log
[ -f "$log" ] || { echo "skipped.sh: no ctest run in ${1:-build} (no $log)" >&2; exit 2; }
awk '
  /^\[ RUN      \] / { name = $4; why = ""; taking = 0; next }
  /: Skipped$/ { taking = 1; next }
  /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ {
    if (why == "") why = "(no reason given)"
    if (!(why in count)) order[++reasons] = why
    count[why]++
    if (!(why in first)) first[why] = name
    taking = 0; next
  }
  /^\[/ { taking = 0 }
  taking { why = why == "" ? $0 : why " " $0 }
  END {
    total = 0
    for (i = 1; i <= reasons; i++) {
      w = order[i]; total += count[w]
      printf "%d skipped (%s%s): %s\n", count[w], first[w], (count[w] > 1 ? ", ..." : ""), w
    }
    printf "%d tests skipped in all\n", total
  }' "$log"
