#!/usr/bin/env bash
# Makes a seed corpus of small valid files for every fuzz target, so each run starts inside its
# decoder rather than at the container check: OUT/<target>/... (sox, ImageMagick, printf).
# The checked-in seeds in tests/fuzz/corpus are copied beside these by run_all.sh.
set -euo pipefail
out=${1:?output directory}
rm -rf "$out.new"
mkdir -p "$out.new"
cd "$out.new"
mkdir -p fuzz_wav fuzz_acm_wav fuzz_ogg fuzz_mp3 fuzz_image_bmp fuzz_image_png fuzz_image_jpeg \
  fuzz_image_tga fuzz_image_dds fuzz_image_bgra fuzz_image_dispatch fuzz_linereader fuzz_stagescript

# Sound: a fraction of a second of a tone, in each layout the decoders take.
tone() { sox -q -n -r "$1" -c "$2" "${@:4}" synth 0.05 sine 440 vol 0.5; }
tone 22050 1 x -b 8 -e unsigned-integer fuzz_wav/u8_mono.wav
tone 44100 2 x -b 16 -e signed-integer fuzz_wav/s16_stereo.wav
tone 11025 1 x -b 16 -e signed-integer fuzz_wav/s16_mono_11k.wav
tone 8000 1 x -e ms-adpcm fuzz_acm_wav/ms_adpcm.wav
tone 22050 2 x -e ima-adpcm fuzz_acm_wav/ima_adpcm.wav
tone 8000 1 x -e u-law fuzz_acm_wav/mulaw.wav
tone 8000 1 x -e a-law fuzz_acm_wav/alaw.wav
tone 8000 1 x -e gsm-full-rate fuzz_acm_wav/gsm.wav
tone 22050 1 x -C 0 fuzz_ogg/mono.ogg
tone 44100 2 x -C 3 fuzz_ogg/stereo.ogg
cp fuzz_acm_wav/*.wav fuzz_wav/

# MPEG-1 layer III: frames whose side information and main data are zero decode as silence.
# 128 kbit/s at 44.1 kHz stereo (417 bytes, 418 when padded) and 64 kbit/s at 22.05 kHz mono.
frames() {
  local header=$1 size=$2 count=$3 i
  for ((i = 0; i < count; ++i)); do
    printf "$header"
    head -c $((size - 4)) /dev/zero
  done
}
frames '\xff\xfb\x90\x00' 417 6 >fuzz_mp3/stereo_128k.mp3
{ printf 'ID3\x03\x00\x00\x00\x00\x00\x0a'; head -c 10 /dev/zero; frames '\xff\xfb\x92\x00' 418 3; } >fuzz_mp3/id3_padded.mp3
frames '\xff\xf3\x80\xc0' 208 6 >fuzz_mp3/mpeg2_mono.mp3

# Images: the same small picture in every format and depth the loaders take.
convert -size 7x5 gradient:red-blue -fill lime -draw 'point 2,2' base.png
convert base.png -type Palette -colors 2 BMP3:fuzz_image_bmp/p1.bmp
convert base.png -colors 16 BMP3:fuzz_image_bmp/p4.bmp
convert base.png -colors 200 BMP3:fuzz_image_bmp/p8.bmp
convert base.png -colors 200 -compress RLE BMP3:fuzz_image_bmp/rle8.bmp
convert base.png -define bmp:format=bmp3 BMP3:fuzz_image_bmp/b24.bmp
convert base.png -alpha set -channel A -evaluate set 50% BMP:fuzz_image_bmp/b32.bmp
convert base.png fuzz_image_png/rgb.png
convert base.png -alpha set -channel A -evaluate set 50% fuzz_image_png/rgba.png
convert base.png -colors 8 PNG8:fuzz_image_png/palette.png
convert base.png -colorspace Gray fuzz_image_png/grey.png
convert base.png -interlace PNG fuzz_image_png/interlaced.png
convert base.png -quality 80 fuzz_image_jpeg/baseline.jpg
convert base.png -interlace JPEG fuzz_image_jpeg/progressive.jpg
convert base.png -colorspace Gray fuzz_image_jpeg/grey.jpg
convert base.png -compress None fuzz_image_tga/plain.tga
convert base.png -compress RLE fuzz_image_tga/rle.tga
convert base.png -alpha set fuzz_image_tga/alpha.tga
convert base.png -define dds:compression=none fuzz_image_dds/rgb.dds
convert base.png -alpha set -define dds:compression=none fuzz_image_dds/rgba.dds
# The library's own raw format: "BGRA", depth, width, height, then the pixels.
{ printf 'BGRA\x08\x08\x08\x08\x03\x00\x00\x00\x02\x00\x00\x00'; head -c 24 /dev/urandom; } >fuzz_image_bgra/depth8.bgra
{ printf 'BGRA\x10\x10\x10\x10\x02\x00\x00\x00\x02\x00\x00\x00'; head -c 32 /dev/urandom; } >fuzz_image_bgra/depth16.bgra
rm base.png
# The dispatcher reads a mode byte first: memory or file, mirrored, and the DIB section path.
for f in fuzz_image_*/*; do
  [ "${f%%/*}" = fuzz_image_dispatch ] && continue
  name=$(basename "$f")
  for mode in 0 1 7 13; do
    { printf "\\x$(printf %02x "$mode")"; cat "$f"; } >"fuzz_image_dispatch/$name.$mode"
  done
done

# Text: the line reader takes a buffer size from the first byte.
printf '\x1e10 20 30\r\nENEMY 1 2\nlast line' >fuzz_linereader/mixed_line_ends
printf '\x08one\ntwo\r\n\r\nthree' >fuzz_linereader/short_buffer
printf 'gamestart\nmusic 0\nenemy 0 80 t\nwait 5\nbig 3 160 t\n' >fuzz_stagescript/lf.scr
printf 'gamestart\r\nmusic 1\r\nenemy 1 40 t\r\nwait 10\r\n' >fuzz_stagescript/crlf.scr

cd - >/dev/null
rm -rf "$out"
mv "$out.new" "$out"
