#!/usr/bin/env bash
# Screenshots of the game in a real SDL window under Xvfb: the title, a game started with Z
# sent by xdotool, then (through game_showcase) stage 1, the three boss fights and the tally.
# Usage: tests/game/showcase/screenshots.sh BUILD_DIR OUTPUT_DIR
set -euo pipefail
build=$(realpath "$1")
out=$(mkdir -p "$2" && realpath "$2")
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 640x520x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
export DISPLAY=$display
export SDL_AUDIODRIVER=dummy
unset TARVO_VIDEO TARVO_AUDIO TARVO_INPUT SDL_VIDEODRIVER
sleep 1
work=$(mktemp -d)
cp "$build"/game/* "$work"/ 2>/dev/null || true
rm -f "$work/score.b"
cd "$work"
./zorvandekift &
game=$!
# Start-up takes a few seconds here, and the title takes Z only after its first 60 frames.
window=$(xdotool search --sync --pid "$game" | head -1)
sleep 6
import -window root "$out/title.png"
xdotool windowfocus --sync "$window" || true
# XTEST key events go to the focused window.
xdotool keydown z; sleep 1; xdotool keyup z
sleep 2
import -window root "$out/started.png"
kill "$game"; wait "$game" 2>/dev/null || true
"$build/tests/game_showcase" "$out"
rm -rf "$work"
echo "screenshots in $out"
