#!/usr/bin/env bash
# Runs every fuzz target within one time budget shared by all of them (FUZZ_TOTAL_SECONDS, each
# target at least FUZZ_MIN_SECONDS); a finding fails the run. Adding targets never lengthens CI.
set -euo pipefail
build=${1:?build directory}
total=${FUZZ_TOTAL_SECONDS:-240}
least=${FUZZ_MIN_SECONDS:-5}
here=$(cd "$(dirname "$0")" && pwd)
# The headless back ends that ctest gives the tests: without them a target that needs a window
# (the network's socket window) fails at its start-up and tests nothing.
export TARVO_VIDEO=headless TARVO_AUDIO=headless TARVO_INPUT=headless SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
# Leaks inside system libraries that the targets cannot free (see the file).
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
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
  # The seeds made at build time (make_corpora.sh, target fuzz_corpora).
  [ -d "$build/tests/fuzz/corpus/$name" ] && cp -r "$build/tests/fuzz/corpus/$name/." "$corpus/"
  # Movie seeds are made here rather than kept as binaries.
  if [ "$name" = fuzz_movie ] && command -v ffmpeg >/dev/null; then
    ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=16x16:rate=5:duration=1 \
      -f lavfi -i sine=duration=1 -c:v mpeg4 -c:a pcm_s16le "$corpus/seed.mkv" || true
    ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=16x8:rate=5:duration=1 -c:v libvpx \
      "$corpus/seed.webm" || true
    ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=8x8:rate=5:duration=1 -c:v mjpeg \
      "$corpus/seed.avi" || true
  fi
  echo "fuzzing $name for ${seconds}s"
  # Findings land beside the build, never in the working tree.
  mkdir -p "$build/fuzz-findings"
  if ! ASAN_OPTIONS=detect_leaks=1 "$bin" -artifact_prefix="$build/fuzz-findings/$name-" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 "$corpus" >"$corpus.log" 2>&1; then
    tail -n 60 "$corpus.log"
    status=1
  fi
  # The coverage reached, so a target that stopped reaching its code shows in the log.
  echo "$name: $(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$corpus.log" | tail -n 1 || true)"
  rm -rf "$corpus" "$corpus.log"
done
exit $status
