#!/usr/bin/env bash
# Sets up, builds the game with its data and starts it in a window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target zorvandekift
cd build/game
exec ./zorvandekift
