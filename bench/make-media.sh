#!/usr/bin/env bash
# Makes the large benchmark media in OUT (default build/bench-media), from
# synthetic sources whose true lengths are known. Not committed: about 90 MB.
#   hour_cbr128.mp3   60 min, 128 kbit/s CBR, no Xing frame      (3600 s)
#   hour_aac64.m4a    60 min AAC, moov box at the end             (3600 s)
#   joined_vbr.mp3    two 60 s VBR files joined end to end: the
#                     first file's Xing frame counts only its own
#                     frames                                      (120 s)
#   cut_cbr.mp3       a 60 s CBR file cut to its first half       (30 s)
#   hour_info128.mp3  60 min, 128 kbit/s CBR as lame writes it by
#                     default, with its Info frame                (3600 s)
#   hundred/          100 copies of hour_info128.mp3: the folder of
#                     hour-long episodes of the first-scan benchmark
#                     (about 5.8 GB)
#   small4096/        4096 copies of a 3 s MP3 of the tests (60 MB): the
#                     folder of the command's whole-process benchmarks
# Needs ffmpeg, lame and sox (scripts/install-deps.sh --bench).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$(dirname "$0")/../build/bench-media"}
mkdir -p "$out"
cd "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

make_small() {
  mkdir -p small4096
  local src
  src="$here/../tests/data/mpeg2_22k.mp3"
  [ -s small4096/ep4096.mp3 ] && return 0
  for i in $(seq -w 1 4096); do cp "$src" "small4096/ep$i.mp3"; done
}
make_hundred() {
  mkdir -p hundred
  for i in $(seq -w 1 100); do
    [ -s "hundred/Episode $i.mp3" ] || cp hour_info128.mp3 "hundred/Episode $i.mp3"
  done
}
if [ -s hour_cbr128.mp3 ] && [ -s hour_aac64.m4a ] && [ -s joined_vbr.mp3 ] && [ -s cut_cbr.mp3 ] &&
   [ -s hour_info128.mp3 ]; then
  make_hundred
  make_small
  exit 0
fi
sox -n -r 44100 -c 2 -b 16 "$tmp/hour.wav" synth 3600 sine 220 sine 330 vol 0.3
lame --quiet -t --cbr -b 128 "$tmp/hour.wav" hour_cbr128.mp3
lame --quiet --cbr -b 128 "$tmp/hour.wav" hour_info128.mp3
ffmpeg -v error -y -i "$tmp/hour.wav" -c:a aac -b:a 64k hour_aac64.m4a
sox -n -r 44100 -c 2 -b 16 "$tmp/minute.wav" synth 60 pinknoise vol 0.3
lame --quiet -V 4 "$tmp/minute.wav" "$tmp/a.mp3"
lame --quiet -V 4 "$tmp/minute.wav" "$tmp/b.mp3"
cat "$tmp/a.mp3" "$tmp/b.mp3" >joined_vbr.mp3
lame --quiet -t --cbr -b 128 "$tmp/minute.wav" "$tmp/c.mp3"
head -c $(( $(stat -c %s "$tmp/c.mp3") / 2 )) "$tmp/c.mp3" >cut_cbr.mp3
make_hundred
make_small
