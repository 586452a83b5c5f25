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
cd "$work"
# Each attempt is a first start: no score or log from the one before. Figures are printed for every
# attempt. Other builds on the machine can slow a launch or stall a frame for reasons of their own,
# while a stall the game causes (a sound font loaded on its thread) shows in every attempt, so the
# test fails only when three attempts in a row do.
for _ in 1 2 3; do
  rm -f score.b Log.txt
  timeout 60 "$program" "${@:3}" && exit 0
done
exit 1
