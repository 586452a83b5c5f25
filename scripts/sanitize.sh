#!/usr/bin/env bash
# Builds the tests with AddressSanitizer/UBSan and the threaded tests with
# ThreadSanitizer, and runs the fuzz targets within one shared time budget. Each tree builds
# only what it runs, so the whole fits a 2-core machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
# Sanitizer trees build at -O1 with line tables only: the tests run faster than at -O0 and
# compile faster than at -O2, and stack traces keep their file and line.
quick=(-DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
step() { echo "== $1 ($(date +%T), ${SECONDS}s in)"; }

# The test binaries of a tree, from its build system: test_* less the ones named in $2.
test_targets() {
  cmake --build "$1" --target help | grep -oE '^test_[a-z0-9_]+' | grep -vE "^($2)$" | sort -u
}

step "ASan/UBSan build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVO_SANITIZE=address,undefined -DTARVO_BENCH=OFF "${quick[@]}"
# The real-window tests and the replays are left out here: they run in the normal build.
mapfile -t asan_targets < <(test_targets build-asan 'test_xvfb|test_game_replay|test_game_replay_real')
cmake --build build-asan --target "${asan_targets[@]}"
step "ASan/UBSan tests"
# Leak checking is on, with suppressions for system libraries only. Binaries left unbuilt above
# are skipped by name.
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/../tests/lsan.supp" \
  ctest --output-on-failure -j "$jobs" --timeout 900 -LE "replay|xvfb" -E "_NOT_BUILT$")

step "TSan build"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_SANITIZE=thread -DTARVO_BENCH=OFF "${quick[@]}"
# Only the binaries that hold threaded tests (suites named *Threads).
mapfile -t tsan_targets < <(grep -lE '^TEST(_F)?\(\w*Threads' tests/*/*.cpp | cut -d/ -f2 | sort -u | sed 's/^/test_/')
cmake --build build-tsan --target "${tsan_targets[@]}"
step "TSan tests"
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/../tests/tsan.supp" ctest --output-on-failure -j "$jobs" --timeout 900 -R Threads)

if [ -f tests/fuzz/CMakeLists.txt ]; then
  step "fuzz build"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARVO_FUZZ=ON -DTARVO_TESTS=OFF -DTARVO_BENCH=OFF \
    -DTARVO_SANITIZE=address,undefined "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link" "${quick[@]}"
  cmake --build build-fuzz --target fuzz_all
  step "fuzzing"
  # The headless back ends ctest sets for the tests (run_all.sh sets them as well).
  env TARVO_VIDEO=headless TARVO_AUDIO=headless TARVO_INPUT=headless SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    bash tests/fuzz/run_all.sh build-fuzz
fi
step "sanitizers done"
