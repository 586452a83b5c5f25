#!/usr/bin/env bash
# The game in a real SDL window under Xvfb: the title shows, Z sent with xdotool starts a game,
# and the picture then holds the ship, falling stars and the blue status panel with its text.
# Usage: xvfb_start_test.sh GAME_DIR
set -euo pipefail
game_dir=$(realpath "$1")
work=$(mktemp -d)
xvfb="" game=""
# Every way out ends the server and the game, and waits for them.
cleanup() {
  for p in $game $xvfb; do kill -KILL "$p" 2>/dev/null || true; done
  for p in $game $xvfb; do wait "$p" 2>/dev/null || true; done
  [ -n "${KEEP:-}" ] && cp "$work"/*.png /tmp/ 2>/dev/null; rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
# The server picks a free display and writes its number.
Xvfb -displayfd 3 -screen 0 640x520x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 600); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=:$(head -1 "$work/display") SDL_AUDIODRIVER=dummy
unset TARVO_VIDEO TARVO_AUDIO TARVO_INPUT SDL_VIDEODRIVER
cp "$game_dir"/* "$work"/ 2>/dev/null || true
rm -f "$work/score.b"
cd "$work"
./zorvandekift &
game=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$game" | head -1 || true)
[ -n "$window" ] || { echo "FAIL: no game window"; exit 1; }

shot() { timeout 30 import -window "$window" "$work/$1.png"; }
# Mean brightness (0..1) of a rectangle of the window.
mean() { convert "$work/$1.png" -crop "$2" -colorspace Gray -format '%[fx:mean]' info:; }
# Share of near-white pixels in a rectangle (glyphs are white over black or blue).
white() { convert "$work/$1.png" -crop "$2" -fx 'min(r,min(g,b))>0.75' -format '%[fx:mean]' info:; }
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

# The title: its text is drawn at (20, 240).
for _ in $(seq 40); do
  shot title
  above "$(mean title 128x16+20+240)" 0.05 && break
  sleep 0.5
done
above "$(mean title 128x16+20+240)" 0.05 || { echo "FAIL: no title text"; exit 1; }

# Z until the title text is gone (the title takes Z only after its first 60 frames).
timeout 30 xdotool windowfocus --sync "$window" || true
started=0
for _ in $(seq 20); do
  timeout 10 xdotool keydown z; sleep 0.4; timeout 10 xdotool keyup z; sleep 0.4
  shot play
  if ! above "$(mean play 128x16+20+240)" 0.05; then started=1; break; fi
done
[ "$started" = 1 ] || { echo "FAIL: Z did not start a game"; exit 1; }
sleep 1
shot play

# The status panel: blue, with the SCORE line at (340, 40).
panel=$(convert "$work/play.png" -format '%[fx:int(255*p{470,100}.r)] %[fx:int(255*p{470,100}.g)] %[fx:int(255*p{470,100}.b)]' info:)
read -r r g b <<<"$panel"
{ [ "$r" -lt 40 ] && [ "$g" -gt 100 ] && [ "$g" -lt 150 ] && [ "$b" -gt 220 ]; } || { echo "FAIL: panel colour $panel"; exit 1; }
above "$(white play 40x16+340+40)" 0.1 || { echo "FAIL: no SCORE text"; exit 1; }
above 0.01 "$(white play 40x16+420+300)" || { echo "FAIL: panel not plain"; exit 1; }
# The ship near (160, 320) and stars somewhere on the field. A loaded machine can be slow to
# show the new game's frames: give the ship a few looks too.
for _ in $(seq 10); do
  above "$(mean play 48x48+136+296)" 0.03 && break
  sleep 0.2
  shot play
done
above "$(mean play 48x48+136+296)" 0.03 || { echo "FAIL: no ship"; exit 1; }
# Stars appear at random: give them a few looks.
for _ in $(seq 10); do
  above "$(mean play 320x480+0+0)" 0.002 && break
  sleep 0.5
  shot play
done
above "$(mean play 320x480+0+0)" 0.002 || { echo "FAIL: empty field"; exit 1; }
echo "ok: title, Z, ship, stars and panel"
