#!/usr/bin/env bash
# The first game start in a real window under Xvfb: every frame from the Z press through the
# first music line is presented in time (game_first_start prints the longest frame); with --title,
# how soon the title shows after launch.
# Usage: xvfb_first_start_test.sh GAME_DIR PROGRAM [PROGRAM ARGUMENTS]
set -euo pipefail
game_dir=$(realpath "$1")
program=$(realpath "$2")
display=:$((500 + RANDOM % 300))
Xvfb "$display" -screen 0 640x520x24 >/dev/null 2>&1 &
xvfb=$!
work=$(mktemp -d)
cleanup() {
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
if command -v xdpyinfo >/dev/null; then
  for _ in $(seq 50); do
    xdpyinfo -display "$display" >/dev/null 2>&1 && break
    sleep 0.1
  done
else
  sleep 1
fi
export DISPLAY=$display SDL_AUDIODRIVER=dummy
unset TARVO_VIDEO TARVO_AUDIO SDL_VIDEODRIVER
cp "$game_dir"/* "$work"/ 2>/dev/null || true
rm -f "$work/score.b" "$work/Log.txt"
cd "$work"
if [ "${3:-}" = "--title" ]; then
  # The figure is printed for every launch. A launch can be slowed by other builds on the machine
  # for reasons of its own, so a start-up is too slow only when three launches in a row are.
  for _ in 1 2 3; do
    timeout 60 "$program" "${@:3}" && exit 0
  done
  exit 1
fi
timeout 60 "$program" "${@:3}"
