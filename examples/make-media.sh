#!/usr/bin/env bash
# Makes the sample media of examples/media from synthetic sources: a few
# seconds each, named the way downloaded files often are, so that a scan
# shows its title clean-up. The demo and the tests use the committed files;
# nothing runs this script. Needs: ffmpeg, lame, sox (Debian packages).
set -euo pipefail
cd "$(dirname "$0")/media"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

sox -n -r 44100 -c 2 -b 16 "$tmp/theme.wav" synth 4 sine 330 sine 440 vol 0.4
sox -n -r 44100 -c 1 -b 16 "$tmp/rain.wav" synth 3 brownnoise vol 0.3
sox -n -r 22050 -c 1 -b 16 "$tmp/walk.wav" synth 3 pinknoise vol 0.2 tremolo 2

lame --quiet -t --cbr -b 96 "$tmp/theme.wav" "The Band - Opening Theme (Official Audio).mp3"
ffmpeg -v error -y -i "$tmp/rain.wav" -c:a aac -b:a 48k -movflags +faststart \
  "Episode 02 - Rain on the Roof [x7Kq9Lm2Pw0].m4a"
lame --quiet -t --cbr -b 32 "$tmp/walk.wav" "Episode 03 - Night Walk (LIVE) -.mp3"
