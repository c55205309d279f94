#!/usr/bin/env bash
# Makes the real-encoder test media in this folder from synthetic sources, and
# prints what ffprobe reads of each file so the expected values in
# tests/test_media_probe.cpp can be checked against it. The tests do not run
# this script. Needs: ffmpeg, ffprobe, lame, sox (Debian packages of the same
# names).
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Sources: a 3-second sine at 44.1 kHz stereo, and noise.
sox -n -r 44100 -c 2 -b 16 "$tmp/sine3.wav" synth 3 sine 440
sox -n -r 44100 -c 2 -b 16 "$tmp/noise3.wav" synth 3 pinknoise vol 0.5

# MP3
lame --quiet -t --cbr -b 128 "$tmp/sine3.wav" cbr128_44k.mp3                 # no Xing frame, no tags
lame --quiet -V 2 "$tmp/noise3.wav" vbr_xing.mp3                              # Xing/LAME header frame
lame --quiet -t --cbr -b 64 --resample 22.05 "$tmp/sine3.wav" mpeg2_22k.mp3   # MPEG-2 Layer III
lame --quiet -t --cbr -b 128 --id3v2-only --tt "ID3 v2.3 title" --ta "Artist" "$tmp/sine3.wav" id3v23.mp3
ffmpeg -v error -y -i "$tmp/sine3.wav" -c:a libmp3lame -b:a 128k -id3v2_version 4 \
  -metadata title="ID3 v2.4 title" -write_xing 0 id3v24.mp3
lame --quiet -t --cbr -b 128 --id3v1-only --tt "ID3 v1 title" "$tmp/sine3.wav" id3v1.mp3

# MP4 family
ffmpeg -v error -y -i "$tmp/sine3.wav" -c:a aac -b:a 64k aac_moov_end.m4a
ffmpeg -v error -y -i "$tmp/sine3.wav" -c:a aac -b:a 64k -movflags +faststart aac_faststart.m4a
ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=2 -i "$tmp/sine3.wav" -t 2 \
  -map 0:v -map 1:a -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 48k h264_aac.mp4
ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=2 -i "$tmp/sine3.wav" -t 2 \
  -map 0:v -map 1:a -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 48k -f mov sample.mov

# WAV
sox -n -r 44100 -c 2 -b 16 pcm16_stereo_44k.wav synth 1 sine 440
ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=22050:duration=2 -ac 1 -c:a pcm_s16le \
  -metadata title="with LIST" -metadata artist="Tester" list_chunk.wav
sox -n -r 8000 -c 1 -b 8 -e unsigned-integer u8_mono.wav synth 2 sine 440

for f in *.mp3 *.m4a *.mp4 *.mov *.wav; do
  printf '%s size=%s ' "$f" "$(stat -c %s "$f")"
  ffprobe -v error -count_frames -select_streams a:0 -show_entries \
    format=duration,bit_rate:stream=codec_name,codec_tag_string,sample_rate,channels,nb_read_frames \
    -of compact=p=0:nk=0 "$f" | tr '\n' ' '
  echo
done
