#!/usr/bin/env bash
# Runs every fuzz target within one time budget shared by all of them (FUZZ_TOTAL_SECONDS, each
# target at least FUZZ_MIN_SECONDS); a finding fails the run. Adding targets never lengthens CI.
set -euo pipefail
build=${1:?build directory}
total=${FUZZ_TOTAL_SECONDS:-240}
least=${FUZZ_MIN_SECONDS:-5}
here=$(cd "$(dirname "$0")" && pwd)
targets=()
for bin in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$bin" ] && targets+=("$bin")
done
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build"; exit 1; }
seconds=$((total / ${#targets[@]}))
[ "$seconds" -ge "$least" ] || seconds=$least
echo "fuzzing ${#targets[@]} targets for ${seconds}s each (budget ${total}s)"
status=0
for bin in "${targets[@]}"; do
  name=$(basename "$bin")
  corpus=$(mktemp -d)
  [ -d "$here/corpus/$name" ] && cp -r "$here/corpus/$name/." "$corpus/"
  echo "fuzzing $name for ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1 "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 "$corpus" >"$corpus.log" 2>&1; then
    tail -n 60 "$corpus.log"
    status=1
  fi
  rm -rf "$corpus" "$corpus.log"
done
exit $status
